// Where a place on a PDF page appears on screen and back. Annotations are stored in PDF user
// space (points, y pointing up, origin at the page box's corner) so that they stay put whatever
// zoom or rotation the page is shown at; the overlay turns them into CSS pixels of the page as
// shown. The transform is the same one pdf.js renders with, so marks sit on the canvas's text.

export type ViewBox = readonly [number, number, number, number];
// [a, b, c, d, e, f]: x' = a·x + c·y + e, y' = b·x + d·y + f.
export type Transform = readonly [number, number, number, number, number, number];
export type Point = readonly [number, number];
// [x0, y0, x1, y1] with x0 <= x1 and y0 <= y1.
export type Rect = readonly [number, number, number, number];

export type Viewport = { width: number; height: number; scale: number; rotation: number; transform: Transform };

// A page rotation as one of 0, 90, 180, 270 (clockwise). PDF allows only multiples of 90.
export function normaliseRotation(r: number): number {
  const q = Math.round(r / 90) * 90;
  return ((q % 360) + 360) % 360;
}

export function viewportOf(viewBox: ViewBox, scale: number, rotation: number): Viewport {
  const rot = normaliseRotation(rotation);
  const [x0, y0, x1, y1] = viewBox;
  const cx = (x0 + x1) / 2;
  const cy = (y0 + y1) / 2;
  // Rotation and the flip from y-up to y-down in one matrix.
  const [ra, rb, rc, rd] =
    rot === 90 ? [0, 1, 1, 0] : rot === 180 ? [-1, 0, 0, 1] : rot === 270 ? [0, -1, -1, 0] : [1, 0, 0, -1];
  const sideways = ra === 0;
  const w = Math.abs(x1 - x0);
  const h = Math.abs(y1 - y0);
  const width = (sideways ? h : w) * scale;
  const height = (sideways ? w : h) * scale;
  const ox = (sideways ? Math.abs(cy - y0) : Math.abs(cx - x0)) * scale;
  const oy = (sideways ? Math.abs(cx - x0) : Math.abs(cy - y0)) * scale;
  const transform: Transform = [
    ra * scale,
    rb * scale,
    rc * scale,
    rd * scale,
    ox - ra * scale * cx - rc * scale * cy,
    oy - rb * scale * cx - rd * scale * cy,
  ];
  return { width, height, scale, rotation: rot, transform };
}

export function toViewport(t: Transform, [x, y]: Point): Point {
  return [t[0] * x + t[2] * y + t[4], t[1] * x + t[3] * y + t[5]];
}

export function toPdf(t: Transform, [x, y]: Point): Point {
  const det = t[0] * t[3] - t[1] * t[2];
  const dx = x - t[4];
  const dy = y - t[5];
  return [(t[3] * dx - t[2] * dy) / det, (t[0] * dy - t[1] * dx) / det];
}

function box(a: Point, b: Point): Rect {
  return [Math.min(a[0], b[0]), Math.min(a[1], b[1]), Math.max(a[0], b[0]), Math.max(a[1], b[1])];
}

// A rectangle of PDF space as a CSS box of the shown page (corners mapped, then ordered).
export function rectToViewport(t: Transform, r: Rect): Rect {
  return box(toViewport(t, [r[0], r[1]]), toViewport(t, [r[2], r[3]]));
}

export function rectToPdf(t: Transform, r: Rect): Rect {
  return box(toPdf(t, [r[0], r[1]]), toPdf(t, [r[2], r[3]]));
}

// Client rectangles of a text selection, one or more per line and often overlapping, as the few
// boxes a highlight needs: boxes on one line (most of their height shared) that touch or nearly
// touch are joined; slivers thinner than a pixel are dropped.
export function mergeLineRects(rects: readonly Rect[]): Rect[] {
  const sorted = rects
    .filter((r) => r[2] - r[0] >= 1 && r[3] - r[1] >= 1)
    .map((r) => [...r] as [number, number, number, number])
    // Left to right, so that the pieces of a line meet in order and join up.
    .sort((a, b) => a[0] - b[0] || a[1] - b[1]);
  const out: [number, number, number, number][] = [];
  for (const r of sorted) {
    const line = out.find((o) => {
      const shared = Math.min(o[3], r[3]) - Math.max(o[1], r[1]);
      const h = Math.min(o[3] - o[1], r[3] - r[1]);
      const gap = Math.max(o[0], r[0]) - Math.min(o[2], r[2]);
      return shared >= h * 0.5 && gap <= h * 0.6;
    });
    if (line === undefined) {
      out.push(r);
      continue;
    }
    line[0] = Math.min(line[0], r[0]);
    line[1] = Math.min(line[1], r[1]);
    line[2] = Math.max(line[2], r[2]);
    line[3] = Math.max(line[3], r[3]);
  }
  return out.sort((a, b) => a[1] - b[1] || a[0] - b[0]);
}

// Stored numbers keep a hundredth of a point: finer than any screen shows, and lines stay short.
export function roundRect(r: Rect): Rect {
  const q = (v: number) => Math.round(v * 100) / 100;
  return [q(r[0]), q(r[1]), q(r[2]), q(r[3])];
}
