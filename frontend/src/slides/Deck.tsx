// One open document: the toolbar (slide number, zoom, notes, recognition of picture slides), the
// strip of thumbnails or the list of annotations, the shown slide, and under it what belongs to
// that slide (its recognised text, the annotation being written or picked).
import { useSignal, useSignalEffect } from "@preact/signals";
import type { ComponentChildren } from "preact";
import { useEffect, useId, useLayoutEffect, useMemo, useRef } from "preact/hooks";
import type { Document, SessionMeta } from "../api";
import { useShortcut } from "../components/useShortcut";
import { useApp } from "../state/app";
import { errorText } from "../util/format";
import { AnnotationList } from "./AnnotationList";
import { AnnotationDetails, NoteDraft } from "./AnnotationPanel";
import type { SessionAnnotations, ShownAnnotation } from "./annotations";
import type { PdfDocument, PdfPage } from "./engines";
import { viewportOf, type Point } from "./geometry";
import { DeckOcr, type OcrJob } from "./ocr";
import { PageView, type Mode } from "./PageView";
import { RenderQueue } from "./render_queue";
import { Thumbnails } from "./Thumbnails";

// Zoom steps, in percent of the page's printed size (96 CSS pixels per inch).
const zoomSteps = [25, 33, 50, 67, 75, 90, 100, 110, 125, 150, 175, 200, 250, 300, 400];
const cssPerPoint = 96 / 72;

function OcrStatus({ job, page, onRetry, onCancel }: { job: OcrJob; page: number; onRetry: () => void; onCancel: () => void }) {
  if (job.state === "starting") {
    return (
      <div class="ocr-status" role="status">
        <span class="spinner" aria-hidden="true" /> Starting the text recogniser…
        <button type="button" class="secondary small" onClick={onCancel}>
          Cancel
        </button>
      </div>
    );
  }
  if (job.state === "running") {
    const many = job.pages.length > 1;
    const label = job.checking
      ? `Looking for picture slides: slide ${job.current} of ${job.pages.length}`
      : `Recognising the text of slide ${job.current}${many ? ` (${job.done + 1} of ${job.pages.length})` : ""}…`;
    const value = many ? (job.done + (job.checking ? 0 : job.progress)) / job.pages.length : job.progress;
    return (
      <div class="ocr-status" role="status">
        <span>{label}</span>
        <progress max={1} value={value} aria-label="Recognition progress" />
        <button type="button" class="secondary small" onClick={onCancel}>
          Cancel
        </button>
      </div>
    );
  }
  if (job.state === "failed") {
    return (
      <div class="ocr-status" role="alert">
        <span class="error">
          {job.page !== null ? `Slide ${job.page} could not be recognised: ` : ""}
          {job.error}
        </span>
        <button type="button" class="small" onClick={onRetry}>
          Try again
        </button>
      </div>
    );
  }
  if (job.state === "finished") {
    const parts: string[] = [];
    if (job.recognised.length > 0)
      parts.push(
        `Recognised the text of ${job.recognised.length === 1 ? `slide ${job.recognised[0]}` : `${job.recognised.length} slides`}; search finds it after the next index build.`,
      );
    if (job.empty.includes(page)) parts.push(`No text was found on slide ${page}.`);
    else if (job.empty.length > 0) parts.push(`No text was found on ${job.empty.length === 1 ? `slide ${job.empty[0]}` : `${job.empty.length} slides`}.`);
    if (parts.length === 0) parts.push("Every slide already has text.");
    return (
      <p class="ocr-status ok" role="status">
        {parts.join(" ")}
      </p>
    );
  }
  return null;
}

function SlideText({ ocr, page, hasText }: { ocr: DeckOcr; page: number; hasText: boolean | null }) {
  const text = ocr.textOf(page);
  const busy = ocr.job.value.state === "starting" || ocr.job.value.state === "running";
  if (hasText !== false) return null;
  return (
    <div class="slide-text">
      {text !== undefined ? (
        <details>
          <summary>Recognised text of slide {page}</summary>
          <p class="recognised">{text}</p>
        </details>
      ) : (
        <p class="dim">This slide is a picture: its text cannot be selected or found by search until it is recognised.</p>
      )}
      <button type="button" class="small" disabled={busy} onClick={() => void ocr.recognise(page)}>
        {text !== undefined ? "Recognise again" : "Recognise text"}
      </button>
    </div>
  );
}

function Backfill({ ocr }: { ocr: DeckOcr }) {
  const app = useApp();
  const state = useSignal<{ state: "idle" } | { state: "running" } | { state: "done"; text: string; failures: string[] } | { state: "failed"; error: string }>({
    state: "idle",
  });
  if (ocr.sidecar.value.state !== "missing" && state.value.state === "idle") return null;
  const s = state.value;
  const run = async () => {
    state.value = { state: "running" };
    try {
      const r = await app.api.backfillSlideText();
      await ocr.loadSidecar();
      const text =
        r.sidecars_created > 0
          ? `Extracted the text of ${r.sidecars_created} ${r.sidecars_created === 1 ? "document" : "documents"}; search finds it after the next index build.`
          : "No document was missing its text.";
      state.value = { state: "done", text, failures: r.failures };
    } catch (e) {
      state.value = { state: "failed", error: errorText(e) };
    }
  };
  return (
    <div class="backfill" role={s.state === "failed" ? "alert" : "status"}>
      {s.state === "idle" && (
        <>
          <span>The text of this document has not been extracted, so search cannot find it yet.</span>
          <button type="button" class="small" onClick={() => void run()}>
            Extract slide text
          </button>
        </>
      )}
      {s.state === "running" && (
        <span>
          <span class="spinner" aria-hidden="true" /> Extracting the slide text of every session…
        </span>
      )}
      {s.state === "done" && (
        <>
          <span class="ok">{s.text}</span>
          {s.failures.length > 0 && (
            <ul class="error">
              {s.failures.map((f) => (
                <li key={f}>{f}</li>
              ))}
            </ul>
          )}
        </>
      )}
      {s.state === "failed" && (
        <>
          <span class="error">The slide text could not be extracted: {s.error}</span>
          <button type="button" class="small" onClick={() => void run()}>
            Try again
          </button>
        </>
      )}
    </div>
  );
}

// The toolbar's rarely used tools, behind one small button so that the toolbar keeps to one row
// beside a narrow slide. Choosing a tool, Escape or a click elsewhere closes it.
function MoreTools({ children }: { children: ComponentChildren }) {
  const id = useId();
  const open = useSignal(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open.value) return;
    const away = (e: Event) => {
      if (box.current !== null && !box.current.contains(e.target as Node)) open.value = false;
    };
    document.addEventListener("pointerdown", away, true);
    document.addEventListener("focusin", away, true);
    return () => {
      document.removeEventListener("pointerdown", away, true);
      document.removeEventListener("focusin", away, true);
    };
  }, [open.value]);
  return (
    <div
      class="tool-group more-tools"
      ref={box}
      onKeyDown={(e) => {
        if (e.key === "Escape" && open.value) {
          e.stopPropagation();
          open.value = false;
          box.current?.querySelector<HTMLButtonElement>("button.more-toggle")?.focus();
        }
      }}
    >
      <button
        type="button"
        class="secondary small more-toggle"
        aria-label="More slide tools"
        title="More slide tools"
        aria-expanded={open.value}
        aria-controls={id}
        onClick={() => (open.value = !open.value)}
      >
        ⋯
      </button>
      {open.value && (
        <div
          id={id}
          class="more-menu popover"
          role="group"
          aria-label="More slide tools"
          onClick={(e) => (e.target as HTMLElement).closest("button") && (open.value = false)}
        >
          {children}
        </div>
      )}
    </div>
  );
}

export function Deck({ meta, doc, pdf, store, sidecarPath }: { meta: SessionMeta; doc: Document; pdf: PdfDocument; store: SessionAnnotations; sidecarPath: string }) {
  const app = useApp();
  const slides = app.slides;
  const count = pdf.pageCount;
  const first = useMemo(() => {
    const t = slides.pending();
    if (t === null || t.documentId !== doc.id) return 1;
    slides.take(t.seq);
    return Math.min(Math.max(1, Math.floor(t.page)), count);
  }, []);
  const page = useSignal(first);
  const typed = useSignal(String(first));
  // "fit": the slide as wide as the stage; "page": the whole slide in the stage's box.
  const zoom = useSignal<"fit" | "page" | number>("fit");
  const stageWidth = useSignal(0);
  const stageHeight = useSignal(0);
  const current = useSignal<PdfPage | null>(null);
  const hasText = useSignal<boolean | null>(null);
  const mode = useSignal<Mode>("select");
  const draft = useSignal<{ at: Point; page: number } | null>(null);
  const side = useSignal<"slides" | "annotations">("slides");
  const aspect = useSignal(0.75);
  const stage = useRef<HTMLDivElement>(null);
  const queue = useMemo(() => new RenderQueue(() => pdf.aheadDrawn?.() ?? Promise.resolve()), [pdf]);
  const ocr = useMemo(() => new DeckOcr(app.api, slides.engines.ocr, slides.engines.files, doc, pdf, sidecarPath), []);

  useEffect(() => {
    void ocr.loadSidecar();
    void pdf.page(1).then(
      (p) => {
        const v = viewportOf(p.view, 1, p.rotate);
        aspect.value = v.height / v.width;
      },
      () => {},
    );
    return () => void ocr.dispose();
  }, []);

  const go = (n: number) => {
    const to = Math.min(Math.max(1, Math.floor(n)), count);
    typed.value = String(to);
    if (to === page.peek()) return;
    page.value = to;
    mode.value = "select";
    draft.value = null;
    slides.selected.value = null;
  };

  // Requests from elsewhere to show a slide of this document.
  useSignalEffect(() => {
    const t = slides.target.value;
    if (t === null || t.documentId !== doc.id || slides.pending() === null) return;
    slides.take(t.seq);
    go(t.page);
  });

  // The slide's page object; a slide flipped past before it arrived is not shown. The slides
  // either side are asked for too, so the next flip need not wait for the worker.
  useLayoutEffect(() => {
    const n = page.value;
    let live = true;
    hasText.value = null;
    pdf.page(n).then(
      (p) => {
        if (!live) return;
        performance.mark("slide-page", { detail: n });
        current.value = p;
        for (const m of [n + 1, n - 1]) if (m >= 1 && m <= count) void pdf.page(m).catch(() => {});
      },
      () => {},
    );
    slides.noteShown(meta, { documentId: doc.id, page: n });
    return () => {
      live = false;
    };
  }, [page.value]);

  // Whether the slide has text is asked once it is drawn, so that reading its text does not hold
  // up its drawing.
  const drawn = (n: number) => {
    const p = current.peek();
    if (p === null || p.number !== n || n !== page.peek() || hasText.peek() !== null) return;
    p.hasText().then(
      (t) => page.peek() === n && (hasText.value = t),
      () => page.peek() === n && (hasText.value = true),
    );
  };

  // The width inside the stage's padding, which a narrow window makes thinner, and the height a
  // slide fitted whole may take: what the stage may grow to (a share of the window's), and no more
  // than the window shows below the stage's top, so that all of it is in view without scrolling.
  const measure = () => {
    const el = stage.current;
    if (el === null) return;
    const cs = getComputedStyle(el);
    const px = (v: string) => parseFloat(v) || 0;
    stageWidth.value = el.clientWidth - px(cs.paddingLeft) - px(cs.paddingRight);
    const padding = px(cs.paddingTop) + px(cs.paddingBottom);
    const most = parseFloat(cs.maxHeight);
    const box = (Number.isFinite(most) ? most : window.innerHeight) - padding;
    const inView = window.innerHeight - el.getBoundingClientRect().top - padding;
    // A stage scrolled nearly out of view still fits a slide it can show.
    stageHeight.value = Math.min(box, Math.max(inView, box / 2));
  };

  // Measured before the first slide is asked for, so that it is drawn once, at its size.
  useLayoutEffect(() => {
    measure();
    // A taller window lets a slide fitted whole grow, though the stage around it keeps its size.
    window.addEventListener("resize", measure);
    const ro = typeof ResizeObserver === "undefined" || stage.current === null ? null : new ResizeObserver(measure);
    if (stage.current !== null) ro?.observe(stage.current);
    return () => {
      window.removeEventListener("resize", measure);
      ro?.disconnect();
    };
  }, []);

  const next = () => go(page.peek() + 1);
  const prev = () => go(page.peek() - 1);
  useShortcut("ArrowRight", "Next slide", next);
  useShortcut("ArrowDown", "Next slide", next);
  useShortcut("PageDown", "Next slide", next);
  useShortcut("ArrowLeft", "Previous slide", prev);
  useShortcut("ArrowUp", "Previous slide", prev);
  useShortcut("PageUp", "Previous slide", prev);
  useShortcut("Escape", "Stop placing a note", () => {
    mode.value = "select";
    draft.value = null;
    slides.selected.value = null;
  });

  const p = current.value;
  const shownPage = p?.number ?? page.value;
  const base = p !== null ? viewportOf(p.view, 1, p.rotate) : null;
  // Rounded down, so that a resize by a fraction of a pixel does not draw the slide again and a
  // slide fitted whole never spills over its stage by a rounding.
  const fitTo = (room: number, size: number) => (room > 0 ? Math.floor((room / size) * 1000) / 1000 : null);
  const fit = base !== null ? fitTo(stageWidth.value, base.width) : null;
  const fitHeight = base !== null ? fitTo(stageHeight.value, base.height) : null;
  const fitPage = fit !== null && fitHeight !== null ? Math.min(fit, fitHeight) : fit;
  const scale = zoom.value === "fit" ? (fit ?? cssPerPoint) : zoom.value === "page" ? (fitPage ?? cssPerPoint) : zoom.value;
  const percent = Math.round((scale / cssPerPoint) * 100);
  const zoomTo = (dir: 1 | -1) => {
    const steps = dir > 0 ? zoomSteps.filter((s) => s > percent + 0.5) : zoomSteps.filter((s) => s < percent - 0.5).reverse();
    if (steps.length > 0) zoom.value = (steps[0] / 100) * cssPerPoint;
  };

  const all = store.list.value;
  const onPage = all.filter((a) => a.documentId === doc.id && a.page === shownPage);
  const picked = all.find((a) => a.id === slides.selected.value && a.documentId === doc.id && a.page === shownPage) ?? null;
  const job = ocr.job.value;
  const busy = job.state === "starting" || job.state === "running";

  const pick = (a: ShownAnnotation) => {
    if (a.documentId === doc.id) go(a.page);
    else slides.show(a.documentId, a.page);
    slides.selected.value = a.id;
  };

  return (
    <div class="deck" data-document={doc.id}>
      <div class="deck-toolbar" role="toolbar" aria-label="Slide controls">
        <div class="tool-group">
          <button
            type="button"
            class="secondary small"
            aria-label="Previous slide"
            title="Previous slide (← ↑ PgUp; ← moves the recording instead while the player has the focus)"
            disabled={page.value <= 1}
            onClick={prev}
          >
            ‹
          </button>
          <form
            class="slide-number"
            onSubmit={(e) => {
              e.preventDefault();
              const n = Number.parseInt(typed.value, 10);
              if (Number.isFinite(n)) go(n);
              else typed.value = String(page.peek());
            }}
          >
            <label>
              <span class="slide-word">Slide </span>
              <input
                aria-label="Slide number"
                inputMode="numeric"
                value={typed.value}
                size={3}
                onInput={(e) => (typed.value = e.currentTarget.value)}
                onBlur={() => (typed.value = String(page.peek()))}
              />
            </label>{" "}
            <span data-testid="slide-count">of {count}</span>
          </form>
          <button
            type="button"
            class="secondary small"
            aria-label="Next slide"
            title="Next slide (→ ↓ PgDn; → moves the recording instead while the player has the focus)"
            disabled={page.value >= count}
            onClick={next}
          >
            ›
          </button>
        </div>
        <div class="tool-group">
          <button
            type="button"
            class="secondary small"
            aria-pressed={mode.value === "note"}
            title={mode.value === "note" ? "Click on the slide where the note goes" : undefined}
            onClick={() => {
              mode.value = mode.value === "note" ? "select" : "note";
              draft.value = null;
            }}
          >
            {/* No wider than "Add note" in a narrow toolbar: a label that wrapped the toolbar
                would move the slide under the pointer that is about to click it. */}
            {mode.value === "note" ? (
              <>
                Click<span class="wide-only"> on the slide</span>…
              </>
            ) : (
              "Add note"
            )}
          </button>
        </div>
        <div class="tool-group zoom-tools">
          <button type="button" class="secondary small" aria-label="Zoom out" disabled={percent <= zoomSteps[0]} onClick={() => zoomTo(-1)}>
            −
          </button>
          <button
            type="button"
            class="secondary small"
            aria-label="Fit width"
            title="Fit the slide to the width"
            aria-pressed={zoom.value === "fit"}
            onClick={() => (zoom.value = "fit")}
          >
            <span class="wide-only">Fit width</span>
            <span class="narrow-only" aria-hidden="true">
              ↔
            </span>
          </button>
          <button
            type="button"
            class="secondary small"
            aria-label="Fit page"
            title="Fit the whole slide in view"
            aria-pressed={zoom.value === "page"}
            onClick={() => {
              measure();
              zoom.value = "page";
            }}
          >
            <span class="wide-only">Fit page</span>
            <span class="narrow-only" aria-hidden="true">
              ↕
            </span>
          </button>
          <button type="button" class="secondary small" aria-label="Zoom in" disabled={percent >= zoomSteps[zoomSteps.length - 1]} onClick={() => zoomTo(1)}>
            +
          </button>
          <span class="dim zoom-level" aria-live="polite">
            {percent}%
          </span>
        </div>
        <MoreTools>
          <button type="button" class="secondary small" disabled={busy} onClick={() => void ocr.recogniseAll()}>
            Recognise all image-only slides
          </button>
        </MoreTools>
      </div>
      <div class="deck-body">
        <aside class="deck-side">
          <div class="side-tabs" role="tablist" aria-label="Beside the slide">
            <button type="button" role="tab" aria-selected={side.value === "slides"} onClick={() => (side.value = "slides")}>
              Slides
            </button>
            <button type="button" role="tab" aria-selected={side.value === "annotations"} onClick={() => (side.value = "annotations")}>
              Annotations{all.length > 0 ? ` (${all.length})` : ""}
            </button>
          </div>
          <div class="side-body" role="tabpanel">
            {side.value === "slides" ? (
              <Thumbnails pdf={pdf} page={page.value} aspect={aspect.value} queue={queue} onPick={go} />
            ) : (
              <AnnotationList documents={meta.documents} store={store} selected={slides.selected.value} onPick={pick} />
            )}
          </div>
        </aside>
        <div class="deck-stage" ref={stage}>
          {p !== null && (
            <PageView
              page={p}
              scale={scale}
              annotations={onPage}
              selected={slides.selected.value}
              mode={mode.value}
              queue={queue}
              onDrawn={drawn}
              actions={{
                highlight: (rects, content, color) =>
                  void store.create({ kind: "highlight", documentId: doc.id, page: p.number, content, color, rects }).then((id) => (slides.selected.value = id)),
                placeNote: (at) => {
                  draft.value = { at, page: p.number };
                  mode.value = "select";
                },
                select: (id) => (slides.selected.value = id),
              }}
            />
          )}
        </div>
      </div>
      <div class="deck-below">
        <OcrStatus
          job={job}
          page={shownPage}
          onRetry={() => {
            if (job.state !== "failed") return;
            if (job.all) void ocr.recogniseAll();
            else if (job.page !== null) void ocr.recognise(job.page);
          }}
          onCancel={() => ocr.cancel()}
        />
        <SlideText ocr={ocr} page={shownPage} hasText={hasText.value} />
        {picked !== null && draft.value === null && <AnnotationDetails a={picked} store={store} onClose={() => (slides.selected.value = null)} />}
        <Backfill ocr={ocr} />
      </div>
      {/* Below everything of the deck, held at the bottom of the window while the deck's end is
          out of sight: the slide the student just clicked stays where it is. */}
      {draft.value !== null && draft.value.page === shownPage && (
        <NoteDraft
          page={shownPage}
          onCancel={() => (draft.value = null)}
          onSave={(content, color) => {
            const d = draft.peek();
            draft.value = null;
            if (d !== null) void store.create({ kind: "text", documentId: doc.id, page: d.page, content, color, at: d.at }).then((id) => (slides.selected.value = id));
          }}
        />
      )}
    </div>
  );
}
