// The strip of small slides beside the shown one. Each is drawn at a low scale the first time it
// scrolls into view; until then it is a numbered placeholder of the deck's proportions.
import { useSignal } from "@preact/signals";
import { memo } from "preact/compat";
import { useEffect, useRef } from "preact/hooks";
import { useInView } from "../components/useInView";
import type { PdfDocument } from "./engines";
import { viewportOf } from "./geometry";
import type { RenderQueue } from "./render_queue";

const thumbWidth = 88;

type ThumbProps = {
  pdf: PdfDocument;
  n: number;
  current: boolean;
  aspect: number;
  queue: RenderQueue;
  onPick: (n: number) => void;
};

function ThumbView({ pdf, n, current, aspect, queue, onPick }: ThumbProps) {
  const drawn = useSignal(false);
  const box = useRef<HTMLSpanElement>(null);
  const drop = useRef<(() => void) | null>(null);
  const ref = useInView<HTMLButtonElement>(() => {
    drop.current = queue.add(async () => {
      const page = await pdf.page(n);
      const vp = viewportOf(page.view, 1, page.rotate);
      const scale = thumbWidth / vp.width;
      const canvas = document.createElement("canvas");
      const task = page.render(canvas, scale, Math.min(2, window.devicePixelRatio || 1));
      return {
        promise: task.promise.then(() => {
          canvas.style.width = `${thumbWidth}px`;
          canvas.style.height = `${vp.height * scale}px`;
          box.current?.replaceChildren(canvas);
          drawn.value = true;
        }),
        cancel: task.cancel,
      };
    });
  });
  useEffect(() => () => drop.current?.(), []);
  useEffect(() => {
    if (!current) return;
    // Only the strip scrolls to bring the slide in: the screen around it stays where it is.
    const strip = ref.current?.closest(".thumbs");
    const el = ref.current;
    if (strip && el) {
      const s = strip.getBoundingClientRect();
      const r = el.getBoundingClientRect();
      if (r.left < s.left) strip.scrollLeft -= s.left - r.left;
      else if (r.right > s.right) strip.scrollLeft += r.right - s.right;
    }
    // The strip is one stop for Tab: the focus moves with the current slide inside it.
    if (strip?.contains(document.activeElement) && document.activeElement !== ref.current) ref.current?.focus();
  }, [current, ref]);
  return (
    <li>
      <button
        ref={ref}
        type="button"
        class={`thumb${current ? " current" : ""}`}
        aria-label={`Slide ${n}`}
        aria-current={current ? "page" : undefined}
        tabIndex={current ? 0 : -1}
        onClick={() => onPick(n)}
      >
        <span
          ref={box}
          class="thumb-image"
          style={drawn.value ? undefined : { width: `${thumbWidth}px`, height: `${Math.round(thumbWidth * aspect)}px` }}
        />
        <span class="thumb-number">{n}</span>
      </button>
    </li>
  );
}

// A flip changes two thumbnails of the strip; the others are not drawn again. (`onPick` only
// reads the viewer's signals, so an older one does the same.)
const Thumb = memo(
  ThumbView,
  (a, b) => a.pdf === b.pdf && a.n === b.n && a.current === b.current && a.aspect === b.aspect && a.queue === b.queue,
);

export function Thumbnails({
  pdf,
  page,
  aspect,
  queue,
  onPick,
}: {
  pdf: PdfDocument;
  page: number;
  aspect: number;
  queue: RenderQueue;
  onPick: (n: number) => void;
}) {
  return (
    <ol
      class="thumbs"
      aria-label="Slides"
      onKeyDown={(e) => {
        const to =
          e.key === "ArrowLeft" || e.key === "ArrowUp"
            ? page - 1
            : e.key === "ArrowRight" || e.key === "ArrowDown"
              ? page + 1
              : e.key === "Home"
                ? 1
                : e.key === "End"
                  ? pdf.pageCount
                  : null;
        if (to === null || e.altKey || e.ctrlKey || e.metaKey) return;
        // Before the window's slide keys see it, so one press is one slide.
        e.preventDefault();
        onPick(Math.min(Math.max(1, to), pdf.pageCount));
      }}
    >
      {Array.from({ length: pdf.pageCount }, (_, i) => (
        <Thumb key={i + 1} pdf={pdf} n={i + 1} current={i + 1 === page} aspect={aspect} queue={queue} onPick={onPick} />
      ))}
    </ol>
  );
}
