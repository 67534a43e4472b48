// A long list drawn only where it can be seen: the rows in and near the view of the box that
// scrolls it (the list itself, or the nearest scrolling box around it), with the room of the rows
// above and below kept as the list's padding. A list of 200,000 markers then costs the page what
// a screenful costs, and scrolls like the whole list: its scroll bar, its height and the place
// of every row are those of all its rows.
//
// Rows may differ in height (a long note wraps). Each row drawn is measured and remembered; the
// rows not drawn yet count as the average of those measured. When rows above the view turn out
// taller or shorter than counted, the list scrolls by the difference, so what the student looks
// at stays where it is.
//
// The list knows nothing of what its rows are: callers filter and sort what they hand it.
import type { VNode } from "preact";
import { Fragment } from "preact";
import { useLayoutEffect, useRef, useState } from "preact/hooks";

// What the list puts on each row's <li>, for screen readers: the row's place in the whole list,
// of which only a part is drawn.
export type RowProps = { "aria-posinset": number; "aria-setsize": number };

export type WindowedListControl = {
  // Scrolls so that row `index` starts `share` of the view's height below the view's top (0: at
  // the top, 1/3: a third of the way down). The list's own scrolling, as onScroll tells.
  scrollToIndex(index: number, share: number): void;
};

// Rows drawn before the list can be measured (not laid out, as inside a closed <details>, or in
// a page without layout), and beyond the view on either side.
const initialRows = 60;
const overscanPx = 600;

// The heights of the rows, measured or counted, summed in blocks so that the place of a row
// and the row at a place are found without adding up every row before it.
export class RowHeights {
  private static readonly block = 64;
  private measured: Float64Array;
  private blockMeasured: Float64Array; // sum of the measured heights in each block
  private blockUnmeasured: Uint32Array; // how many rows of each block are not measured
  private prefix: Float64Array | null = null; // height of all blocks before each block
  private sum = 0;
  private count = 0;
  private n = 0;

  constructor(
    n: number,
    private readonly initialEstimate: number,
  ) {
    this.measured = new Float64Array(0);
    this.blockMeasured = new Float64Array(0);
    this.blockUnmeasured = new Uint32Array(0);
    this.resize(n);
  }

  get length(): number {
    return this.n;
  }

  // The height a row not measured yet counts as.
  get estimate(): number {
    return this.count === 0 ? this.initialEstimate : this.sum / this.count;
  }

  // Keeps the heights of the rows that remain.
  resize(n: number): void {
    if (n === this.n) return;
    const old = this.measured;
    this.measured = new Float64Array(n).fill(NaN);
    this.measured.set(old.subarray(0, Math.min(n, old.length)));
    this.n = n;
    const blocks = Math.ceil(n / RowHeights.block);
    this.blockMeasured = new Float64Array(blocks);
    this.blockUnmeasured = new Uint32Array(blocks);
    this.sum = 0;
    this.count = 0;
    for (let i = 0; i < n; i++) {
      const h = this.measured[i];
      const b = (i / RowHeights.block) | 0;
      if (Number.isNaN(h)) this.blockUnmeasured[b]++;
      else {
        this.blockMeasured[b] += h;
        this.sum += h;
        this.count++;
      }
    }
    this.prefix = null;
  }

  // Records a row's measured height; false when it was already known.
  set(i: number, h: number): boolean {
    const old = this.measured[i];
    if (Math.abs(old - h) < 0.5) return false;
    const b = (i / RowHeights.block) | 0;
    if (Number.isNaN(old)) {
      this.blockUnmeasured[b]--;
      this.count++;
    } else {
      this.blockMeasured[b] -= old;
      this.sum -= old;
    }
    this.measured[i] = h;
    this.blockMeasured[b] += h;
    this.sum += h;
    this.prefix = null;
    return true;
  }

  height(i: number): number {
    const h = this.measured[i];
    return Number.isNaN(h) ? this.estimate : h;
  }

  private blocks(): Float64Array {
    if (this.prefix !== null) return this.prefix;
    const e = this.estimate;
    const p = new Float64Array(this.blockMeasured.length + 1);
    for (let b = 0; b < this.blockMeasured.length; b++)
      p[b + 1] = p[b] + this.blockMeasured[b] + this.blockUnmeasured[b] * e;
    return (this.prefix = p);
  }

  // Where row `i` starts (i = length: the height of all rows).
  offset(i: number): number {
    const p = this.blocks();
    const b = (i / RowHeights.block) | 0;
    let y = p[Math.min(b, p.length - 1)];
    for (let k = b * RowHeights.block; k < i; k++) y += this.height(k);
    return y;
  }

  total(): number {
    const p = this.blocks();
    return p[p.length - 1];
  }

  // The row that place `y` falls in (the last row past the end, the first before the start).
  indexAt(y: number): number {
    if (this.n === 0) return 0;
    const p = this.blocks();
    let lo = 0;
    let hi = p.length - 2;
    while (lo < hi) {
      const mid = (lo + hi + 1) >> 1;
      if (p[mid] <= y) lo = mid;
      else hi = mid - 1;
    }
    let at = p[lo];
    const end = Math.min(this.n, (lo + 1) * RowHeights.block);
    for (let i = lo * RowHeights.block; i < end; i++) {
      const h = this.height(i);
      if (y < at + h) return i;
      at += h;
    }
    return this.n - 1;
  }
}

// The boxes that can scroll the list, from the list itself outwards; the page around them
// scrolls too.
function scrollingBoxes(list: HTMLElement): HTMLElement[] {
  const out: HTMLElement[] = [];
  for (let el: HTMLElement | null = list; el !== null && el !== document.body; el = el.parentElement) {
    const o = getComputedStyle(el).overflowY;
    if (o === "auto" || o === "scroll" || o === "overlay") out.push(el);
  }
  return out;
}

// What of the page can be seen through every box around the list and the window, in the page's
// coordinates. The window bounds it: a box whose height follows its content (no height of its
// own, or one not laid out as styled) would otherwise grow with every row drawn, and draw more.
function viewOf(boxes: readonly HTMLElement[]): { top: number; height: number } {
  let top = 0;
  let bottom = window.innerHeight;
  for (const el of boxes) {
    const r = el.getBoundingClientRect();
    top = Math.max(top, r.top + el.clientTop);
    bottom = Math.min(bottom, r.top + el.clientTop + el.clientHeight);
  }
  return { top, height: Math.max(0, bottom - top) };
}

// The box that scrolls when the list scrolls itself: the innermost one whose content overflows
// it (the innermost box at all, while nothing overflows yet); null for the page.
function scrollerOf(boxes: readonly HTMLElement[]): HTMLElement | null {
  return boxes.find((el) => el.scrollHeight > el.clientHeight + 1) ?? boxes[0] ?? null;
}

function scrollTopOf(el: HTMLElement | null): number {
  return el === null ? window.scrollY : el.scrollTop;
}

function setScrollTop(el: HTMLElement | null, top: number): void {
  if (el === null) window.scrollTo(window.scrollX, top);
  else el.scrollTop = top;
}

export function WindowedList<T>({
  items,
  row,
  as = "ol",
  class: className,
  label,
  estimate,
  onScroll,
  control,
}: {
  items: readonly T[];
  // One <li> for an item, with `props` spread on it.
  row: (item: T, index: number, props: RowProps) => VNode;
  as?: "ol" | "ul";
  class?: string;
  label?: string;
  // The height of a row, in pixels, before any has been measured.
  estimate: number;
  // Every scroll of the box that scrolls the list; `own` when the list itself moved it.
  onScroll?: (own: boolean) => void;
  control?: { current: WindowedListControl | null };
}) {
  const listRef = useRef<HTMLElement | null>(null);
  const heights = useRef<RowHeights | null>(null);
  heights.current ??= new RowHeights(items.length, estimate);
  heights.current.resize(items.length);
  const boxes = useRef<HTMLElement[] | null>(null);
  const [range, setRange] = useState<[number, number]>([0, Math.min(items.length, initialRows)]);
  // The rows drawn now: the range, within a list that may have shrunk below it.
  const n = items.length;
  const last = Math.min(range[1], n);
  const first = Math.min(range[0], Math.max(0, last - 1));
  const rangeRef = useRef<[number, number]>([first, last]);
  rangeRef.current = [first, last];
  // Where the list scrolled a box itself, to tell its own scrolling from the student's.
  const own = useRef<{ el: HTMLElement | null; top: number } | null>(null);
  // Settlings since the last frame: rows drawn that change what the view needs, again and again
  // within one task, would keep the page from ever painting; past a few, the next waits a frame.
  const chain = useRef(0);
  // A row asked for by scrollToIndex: put in place again once the rows around it are measured.
  const wanted = useRef<{ index: number; share: number } | null>(null);
  const onScrollRef = useRef(onScroll);
  onScrollRef.current = onScroll;
  const frame = useRef<number | null>(null);

  // The list's first row's top in the page's coordinates (padding aside).
  const originOf = (list: HTMLElement) => list.getBoundingClientRect().top + list.clientTop;

  const scrollBy = (b: readonly HTMLElement[], dy: number) => {
    const el = scrollerOf(b);
    const top = scrollTopOf(el) + dy;
    own.current = { el, top };
    setScrollTop(el, top);
  };

  const placeWanted = (list: HTMLElement, b: readonly HTMLElement[]) => {
    const w = wanted.current;
    const h = heights.current!;
    if (w === null || w.index >= h.length) return;
    const view = viewOf(b);
    const rowTop = originOf(list) + h.offset(w.index);
    const dy = rowTop - (view.top + w.share * view.height);
    if (Math.abs(dy) >= 1) scrollBy(b, dy);
  };

  // The rows to draw for the present view.
  const rangeFor = (list: HTMLElement, b: readonly HTMLElement[]): [number, number] => {
    const h = heights.current!;
    const count = h.length;
    const rect = list.getBoundingClientRect();
    const view = viewOf(b);
    if (count === 0) return [0, 0];
    // Not laid out: nothing tells what would be seen.
    if ((rect.width === 0 && rect.height === 0) || list.closest("details:not([open])") !== null)
      return [0, Math.min(count, initialRows)];
    const origin = rect.top + list.clientTop;
    const top = view.top - origin - overscanPx;
    const bottom = view.top + view.height - origin + overscanPx;
    if (bottom < 0) return [0, Math.min(count, 1)];
    const a = h.indexAt(Math.max(0, top));
    return [a, Math.max(a + 1, Math.min(count, h.indexAt(Math.max(0, bottom)) + 1))];
  };

  // Measures the rows drawn, keeps the view where it was, sets the room around the rows, and
  // draws another range when the view now needs one.
  const settle = () => {
    const list = listRef.current;
    const b = boxes.current;
    const h = heights.current;
    if (list === null || b === null || h === null) return;
    const [from] = rangeRef.current;
    const view = viewOf(b);
    const origin = originOf(list);
    // The row at the view's top, and where it stood before the measuring.
    const inside = view.top - origin;
    const anchor = inside > 0 ? h.indexAt(inside) : -1;
    const before = anchor >= 0 ? h.offset(anchor) : 0;
    // Scrolled to the list's end (as a drag of the scroll bar to the bottom leaves it): the end
    // stays in view, however the rows turn out.
    const totalBefore = h.total();
    const atEnd = inside > 0 && inside + view.height >= totalBefore - 1;
    let changed = false;
    const rows = list.children;
    for (let k = 0; k < rows.length; k++) {
      const height = (rows[k] as HTMLElement).getBoundingClientRect().height;
      // A row of no height is not laid out (a closed <details>): nothing is learnt from it.
      if (height > 0 && from + k < h.length && h.set(from + k, height)) changed = true;
    }
    const [f, l] = rangeRef.current;
    list.style.paddingTop = `${h.offset(f)}px`;
    list.style.paddingBottom = `${Math.max(0, h.total() - h.offset(l))}px`;
    if (changed && anchor >= 0 && wanted.current === null) {
      const dy = atEnd ? h.total() - totalBefore : h.offset(anchor) - before;
      if (Math.abs(dy) >= 0.5) scrollBy(b, dy);
    }
    placeWanted(list, b);
    wanted.current = null;
    const next = rangeFor(list, b);
    if (next[0] === f && next[1] === l) return;
    if (++chain.current > 8) schedule();
    else setRange(next);
  };

  const schedule = () => {
    if (frame.current !== null) return;
    frame.current = requestAnimationFrame(() => {
      frame.current = null;
      chain.current = 0;
      settle();
    });
  };

  useLayoutEffect(() => {
    const list = listRef.current!;
    const b = scrollingBoxes(list);
    boxes.current = b;
    const targets: (HTMLElement | Window)[] = [...b, window];
    // The list's own scrolling too, where a page gives it a box of its own that the styles seen
    // here did not tell.
    if (!b.includes(list)) targets.push(list);
    const scrolled = (e: Event) => {
      const el = e.currentTarget === window ? null : (e.currentTarget as HTMLElement);
      const o = own.current;
      const mine = o !== null && o.el === el && Math.abs(scrollTopOf(el) - o.top) < 2;
      if (o !== null && o.el === el) own.current = null;
      onScrollRef.current?.(mine);
      schedule();
    };
    for (const t of targets) t.addEventListener("scroll", scrolled, { passive: true });
    window.addEventListener("resize", schedule);
    // A narrower or wider list wraps its rows anew.
    const resized = typeof ResizeObserver === "undefined" ? null : new ResizeObserver(() => schedule());
    resized?.observe(list);
    for (const el of b) if (el !== list) resized?.observe(el);
    // A closed <details> around the list lays it out when it opens.
    const details = list.closest("details");
    details?.addEventListener("toggle", schedule);
    if (control !== undefined) {
      control.current = {
        scrollToIndex(index: number, share: number) {
          if (index < 0 || index >= (heights.current?.length ?? 0)) return;
          wanted.current = { index, share };
          placeWanted(list, b);
          const next = rangeFor(list, b);
          const [f, l] = rangeRef.current;
          if (next[0] !== f || next[1] !== l) setRange(next);
          else settle();
        },
      };
    }
    return () => {
      for (const t of targets) t.removeEventListener("scroll", scrolled);
      window.removeEventListener("resize", schedule);
      details?.removeEventListener("toggle", schedule);
      resized?.disconnect();
      if (frame.current !== null) cancelAnimationFrame(frame.current);
      frame.current = null;
      if (control !== undefined) control.current = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the listeners are set up once for the list's life: what they call reads the list's state through refs, never the first render's values
  }, []);

  // After every drawing: measure what was drawn. New items may change the range too.
  useLayoutEffect(() => settle());

  const drawn: VNode[] = [];
  for (let i = first; i < last; i++)
    drawn.push(<Fragment key={i}>{row(items[i], i, { "aria-posinset": i + 1, "aria-setsize": n })}</Fragment>);
  const setList = (el: HTMLElement | null) => {
    listRef.current = el;
  };
  return as === "ul" ? (
    <ul ref={setList} class={className} aria-label={label}>
      {drawn}
    </ul>
  ) : (
    <ol ref={setList} class={className} aria-label={label}>
      {drawn}
    </ol>
  );
}
