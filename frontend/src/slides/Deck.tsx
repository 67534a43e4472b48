// One open document: the toolbar (slide number, zoom, notes, recognition of picture slides), the
// strip of thumbnails or the list of annotations, the shown slide, and under it what belongs to
// that slide (its recognised text, the annotation being written or picked). This holds which slide
// is shown and how it is zoomed; the pieces are beside it: the toolbar (DeckToolbar.tsx), the
// stage's room and the zoom (stage_fit.ts), the recognition's lines (OcrStatus.tsx) and the
// extraction of documents' missing text (Backfill.tsx).
import { useSignal, useSignalEffect } from "@preact/signals";
import { useEffect, useLayoutEffect, useMemo, useRef } from "preact/hooks";
import type { Document, SessionMeta } from "../api";
import { useShortcut } from "../components/useShortcut";
import { useApp } from "../state/app";
import { AnnotationList } from "./AnnotationList";
import { AnnotationDetails, NoteDraft } from "./AnnotationPanel";
import type { SessionAnnotations, ShownAnnotation } from "./annotations";
import { Backfill } from "./Backfill";
import { DeckToolbar } from "./DeckToolbar";
import type { PdfDocument, PdfPage } from "./engines";
import { viewportOf, type Point } from "./geometry";
import { OcrStatus, SlideText } from "./OcrStatus";
import { PageView, type Mode } from "./PageView";
import { RenderQueue } from "./render_queue";
import { useStageRoom, zoomScale, zoomStep, type Zoom } from "./stage_fit";
import { Thumbnails } from "./Thumbnails";

export function Deck({
  meta,
  doc,
  pdf,
  store,
  sidecarPath,
}: {
  meta: SessionMeta;
  doc: Document;
  pdf: PdfDocument;
  store: SessionAnnotations;
  sidecarPath: string;
}) {
  const app = useApp();
  const slides = app.slides;
  const count = pdf.pageCount;
  const first = useMemo(() => {
    const t = slides.pending();
    if (t === null || t.documentId !== doc.id) return 1;
    slides.take(t.seq);
    return Math.min(Math.max(1, Math.floor(t.page)), count);
    // eslint-disable-next-line react-hooks/exhaustive-deps -- a deck shows one document's PDF for its life (the viewer keys it by the file): the slide it opens on is taken once
  }, []);
  const page = useSignal(first);
  const typed = useSignal(String(first));
  const zoom = useSignal<Zoom>("fit");
  const current = useSignal<PdfPage | null>(null);
  const hasText = useSignal<boolean | null>(null);
  const mode = useSignal<Mode>("select");
  const draft = useSignal<{ at: Point; page: number } | null>(null);
  const side = useSignal<"slides" | "annotations">("slides");
  const aspect = useSignal(0.75);
  const stage = useRef<HTMLDivElement>(null);
  const room = useStageRoom(stage);
  const queue = useMemo(() => new RenderQueue(() => pdf.aheadDrawn?.() ?? Promise.resolve()), [pdf]);
  // eslint-disable-next-line react-hooks/exhaustive-deps -- one recogniser for the deck's one document, for its life
  const ocr = useMemo(() => slides.ocrOf(doc, pdf, sidecarPath), []);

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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- once for the deck's document: its sidecar and its first page's shape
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
    // eslint-disable-next-line react-hooks/exhaustive-deps -- follows the slide shown; the document, its PDF and the session are the deck's for its life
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
  const { scale, percent } = zoomScale(p, room, zoom.value);
  const zoomTo = (dir: 1 | -1) => {
    const z = zoomStep(percent, dir);
    if (z !== null) zoom.value = z;
  };

  const all = store.list.value;
  const onPage = all.filter((a) => a.documentId === doc.id && a.page === shownPage);
  const picked =
    all.find((a) => a.id === slides.selected.value && a.documentId === doc.id && a.page === shownPage) ?? null;
  const job = ocr.job.value;
  const busy = job.state === "starting" || job.state === "running";

  const pick = (a: ShownAnnotation) => {
    if (a.documentId === doc.id) go(a.page);
    else slides.show(a.documentId, a.page);
    slides.selected.value = a.id;
  };

  return (
    <div class="deck" data-document={doc.id}>
      <DeckToolbar
        page={page.value}
        count={count}
        typed={typed}
        go={go}
        prev={prev}
        next={next}
        noting={mode.value === "note"}
        onToggleNote={() => {
          mode.value = mode.value === "note" ? "select" : "note";
          draft.value = null;
        }}
        zoom={zoom}
        percent={percent}
        zoomTo={zoomTo}
        onFitPage={() => {
          room.measure();
          zoom.value = "page";
        }}
        busy={busy}
        onRecogniseAll={() => void ocr.recogniseAll()}
      />
      <div class="deck-body">
        <aside class="deck-side">
          <div class="side-tabs" role="tablist" aria-label="Beside the slide">
            <button
              type="button"
              role="tab"
              aria-selected={side.value === "slides"}
              onClick={() => (side.value = "slides")}
            >
              Slides
            </button>
            <button
              type="button"
              role="tab"
              aria-selected={side.value === "annotations"}
              onClick={() => (side.value = "annotations")}
            >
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
                  void store
                    .create({ kind: "highlight", documentId: doc.id, page: p.number, content, color, rects })
                    .then((id) => (slides.selected.value = id)),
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
        {picked !== null && draft.value === null && (
          <AnnotationDetails a={picked} store={store} onClose={() => (slides.selected.value = null)} />
        )}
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
            if (d !== null)
              void store
                .create({ kind: "text", documentId: doc.id, page: d.page, content, color, at: d.at })
                .then((id) => (slides.selected.value = id));
          }}
        />
      )}
    </div>
  );
}
