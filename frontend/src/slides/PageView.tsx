// The shown slide: the page drawn on a canvas, its selectable text laid over it, and above that
// the student's highlights and notes, all placed from PDF points through the page's viewport so
// that they follow zoom and rotation. Selecting text offers a highlight; in note mode a click
// pins a note. A slide left before it is drawn has its drawing cancelled.
import { useSignal } from "@preact/signals";
import { useEffect, useLayoutEffect, useRef } from "preact/hooks";
import { highlightColors, noteColor, type ShownAnnotation } from "./annotations";
import { Cancelled, type PdfPage } from "./engines";
import {
  mergeLineRects,
  rectToPdf,
  rectToViewport,
  toPdf,
  toViewport,
  viewportOf,
  type Point,
  type Rect,
} from "./geometry";
import type { RenderQueue } from "./render_queue";

export type Mode = "select" | "note";

type PendingSelection = { rects: Rect[]; text: string };

export type PageActions = {
  highlight(rects: Rect[], text: string, color: string): void;
  placeNote(at: Point): void;
  select(id: string | null): void;
};

function Highlight({ a, t, selected }: { a: ShownAnnotation; t: readonly number[]; selected: boolean }) {
  const unsaved = a.saving.state === "unsaved";
  return (
    <div
      class={`annot annot-highlight${selected ? " selected" : ""}${unsaved ? " unsaved" : ""}`}
      data-annotation={a.id}
    >
      {a.rects.map((r, i) => {
        const [x0, y0, x1, y1] = rectToViewport(t as never, r);
        return (
          <span
            key={i}
            style={{
              left: `${x0}px`,
              top: `${y0}px`,
              width: `${x1 - x0}px`,
              height: `${y1 - y0}px`,
              background: a.color || highlightColors[0].value,
            }}
          />
        );
      })}
    </div>
  );
}

function Note({
  a,
  t,
  selected,
  scale,
  onSelect,
}: {
  a: ShownAnnotation;
  t: readonly number[];
  selected: boolean;
  scale: number;
  onSelect: () => void;
}) {
  if (a.at === null) return null;
  const [x, y] = toViewport(t as never, a.at);
  const unsaved = a.saving.state === "unsaved";
  return (
    <button
      type="button"
      class={`annot annot-note${selected ? " selected" : ""}${unsaved ? " unsaved" : ""}`}
      data-annotation={a.id}
      style={{
        left: `${x}px`,
        top: `${y}px`,
        "--note": a.color || noteColor,
        fontSize: `${Math.max(10, Math.min(16, 11 * scale))}px`,
      }}
      aria-label={`Note: ${a.content}`}
      onClick={(e) => {
        e.stopPropagation();
        onSelect();
      }}
    >
      {a.content || "(empty note)"}
    </button>
  );
}

export function PageView({
  page,
  scale,
  annotations,
  selected,
  mode,
  queue,
  actions,
  onDrawn,
}: {
  page: PdfPage;
  scale: number;
  annotations: ShownAnnotation[];
  selected: string | null;
  mode: Mode;
  queue: RenderQueue;
  actions: PageActions;
  onDrawn?: (page: number) => void;
}) {
  const vp = viewportOf(page.view, scale, page.rotate);
  const holder = useRef<HTMLDivElement>(null);
  const text = useRef<HTMLDivElement>(null);
  const box = useRef<HTMLDivElement>(null);
  const drawnAs = useSignal<string | null>(null);
  const failure = useSignal<string | null>(null);
  const pending = useSignal<PendingSelection | null>(null);
  const key = `${page.number}@${scale}`;

  // Drawn into a canvas of its own and swapped in when done, so a flip or a zoom never shows a
  // blank page in between; a drawing overtaken by the next one is cancelled.
  useLayoutEffect(() => {
    const canvas = document.createElement("canvas");
    canvas.className = "slide-canvas";
    const release = queue.hold();
    performance.mark("slide-draw", { detail: page.number });
    const task = page.render(canvas, scale, window.devicePixelRatio || 1);
    failure.value = null;
    task.promise
      .then(
        () => {
          canvas.style.width = `${vp.width}px`;
          canvas.style.height = `${vp.height}px`;
          holder.current?.replaceChildren(canvas);
          performance.mark("slide-drawn", { detail: page.number });
          drawnAs.value = key;
          onDrawn?.(page.number);
        },
        (e: unknown) => {
          if (!(e instanceof Cancelled)) failure.value = e instanceof Error ? e.message : String(e);
        },
      )
      .finally(release);
    return () => {
      task.cancel();
      release();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- drawn again only for another page or scale: the size and key follow from them, the queue is the deck's for its life, and the deck's onDrawn reads what it needs when called
  }, [page, scale]);

  // The selectable text follows the drawing, after the frame that shows it: reading a page's text
  // would hold up the worker building its drawing, and laying out its words that frame.
  const ready = drawnAs.value === key;
  useEffect(() => {
    const el = text.current;
    if (el === null || !ready) return;
    pending.value = null;
    const task = page.textLayer(el, scale);
    task.promise.catch(() => {});
    return () => task.cancel();
  }, [page, scale, ready, pending]);

  // A selection inside this slide's text becomes an offer to highlight it.
  useEffect(() => {
    let frame = 0;
    const check = () => {
      cancelAnimationFrame(frame);
      frame = requestAnimationFrame(() => {
        const sel = document.getSelection();
        const layer = text.current;
        const page = box.current;
        if (sel === null || sel.isCollapsed || sel.rangeCount === 0 || layer === null || page === null) {
          pending.value = null;
          return;
        }
        const range = sel.getRangeAt(0);
        if (!layer.contains(range.commonAncestorContainer)) {
          pending.value = null;
          return;
        }
        const content = sel.toString().replace(/\s+/g, " ").trim();
        const origin = page.getBoundingClientRect();
        const rects = mergeLineRects(
          [...range.getClientRects()].map((r): Rect => [
            r.left - origin.left,
            r.top - origin.top,
            r.right - origin.left,
            r.bottom - origin.top,
          ]),
        );
        pending.value = content === "" || rects.length === 0 ? null : { rects, text: content };
      });
    };
    document.addEventListener("selectionchange", check);
    return () => {
      cancelAnimationFrame(frame);
      document.removeEventListener("selectionchange", check);
    };
  }, [pending]);

  const pointOf = (e: MouseEvent): Point | null => {
    const el = box.current;
    if (el === null) return null;
    const r = el.getBoundingClientRect();
    return [e.clientX - r.left, e.clientY - r.top];
  };

  // A click on highlighted text (without selecting any) picks that highlight.
  const onClick = (e: MouseEvent) => {
    const sel = document.getSelection();
    if (sel !== null && !sel.isCollapsed) return;
    const p = pointOf(e);
    if (p === null) return;
    const hit = annotations.find(
      (a) =>
        a.kind === "highlight" &&
        a.rects.some((r) => {
          const [x0, y0, x1, y1] = rectToViewport(vp.transform, r);
          return p[0] >= x0 && p[0] <= x1 && p[1] >= y0 && p[1] <= y1;
        }),
    );
    actions.select(hit?.id ?? null);
  };

  const placeAt = (p: Point) => actions.placeNote(toPdf(vp.transform, p));

  const offer = pending.value;
  const last = offer?.rects.reduce((a, b) => (b[3] > a[3] ? b : a));

  return (
    <div
      ref={box}
      class={`slide-page${mode === "note" ? " placing" : ""}`}
      style={{ width: `${vp.width}px`, height: `${vp.height}px`, "--total-scale-factor": String(scale) }}
      data-page={page.number}
      data-drawn={ready ? "true" : undefined}
      onClick={onClick}
    >
      <div ref={holder} class="slide-canvas-holder" />
      <div ref={text} class="textLayer" />
      <div
        class="annots"
        aria-hidden={annotations.length === 0 ? "true" : undefined}
        style={{ visibility: ready ? undefined : "hidden" }}
      >
        {annotations.map((a) =>
          a.kind === "highlight" ? (
            <Highlight key={a.id} a={a} t={vp.transform} selected={a.id === selected} />
          ) : (
            <Note
              key={a.id}
              a={a}
              t={vp.transform}
              selected={a.id === selected}
              scale={scale}
              onSelect={() => actions.select(a.id)}
            />
          ),
        )}
      </div>
      {mode === "note" && (
        <button
          type="button"
          class="note-catcher"
          aria-label="Place the note here"
          onClick={(e) => {
            e.stopPropagation();
            const p = e.detail === 0 ? ([vp.width / 2, vp.height / 3] as Point) : pointOf(e);
            if (p !== null) placeAt(p);
          }}
        >
          <span class="note-catcher-hint" aria-hidden="true">
            Click where the note goes
          </span>
        </button>
      )}
      {offer && last && mode === "select" && (
        <div
          class="popover highlight-offer"
          role="group"
          aria-label="Highlight the selected text"
          style={{ left: `${Math.max(0, Math.min(last[0], vp.width - 180))}px`, top: `${last[3] + 6}px` }}
          // Keeps the selection while a colour is clicked.
          onMouseDown={(e) => e.preventDefault()}
          onClick={(e) => e.stopPropagation()}
        >
          <span>Highlight</span>
          {highlightColors.map((c) => (
            <button
              key={c.value}
              type="button"
              class="swatch"
              style={{ background: c.value }}
              aria-label={`Highlight in ${c.name.toLowerCase()}`}
              title={c.name}
              onClick={() => {
                const rects = offer.rects.map((r) => rectToPdf(vp.transform, r));
                document.getSelection()?.removeAllRanges();
                pending.value = null;
                actions.highlight(rects, offer.text, c.value);
              }}
            />
          ))}
        </div>
      )}
      {failure.value !== null && (
        <p class="slide-failure error" role="alert">
          Slide {page.number} could not be drawn: {failure.value}
        </p>
      )}
    </div>
  );
}
