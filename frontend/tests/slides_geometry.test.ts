// Placing annotations: PDF points to the shown page and back at several zooms and page rotations,
// and the boxes a text selection turns into.
import { describe, expect, test } from "vitest";
import {
  mergeLineRects,
  rectToPdf,
  rectToViewport,
  toPdf,
  toViewport,
  viewportOf,
  type Point,
  type Rect,
} from "../src/slides/geometry";

const close = (a: readonly number[], b: readonly number[]) => a.forEach((v, i) => expect(v).toBeCloseTo(b[i], 6));

describe("viewport of a 720 × 540 pt slide", () => {
  // Where the page's corners land: bottom-left (0,0), top-left (0,540), top-right (720,540).
  const cases: { rotation: number; scale: number; size: [number, number]; bl: Point; tl: Point; tr: Point }[] = [
    { rotation: 0, scale: 1, size: [720, 540], bl: [0, 540], tl: [0, 0], tr: [720, 0] },
    { rotation: 0, scale: 0.5, size: [360, 270], bl: [0, 270], tl: [0, 0], tr: [360, 0] },
    { rotation: 90, scale: 1, size: [540, 720], bl: [0, 0], tl: [540, 0], tr: [540, 720] },
    { rotation: 180, scale: 2, size: [1440, 1080], bl: [1440, 0], tl: [1440, 1080], tr: [0, 1080] },
    { rotation: 270, scale: 1.5, size: [810, 1080], bl: [810, 1080], tl: [0, 1080], tr: [0, 0] },
    { rotation: -90, scale: 1.5, size: [810, 1080], bl: [810, 1080], tl: [0, 1080], tr: [0, 0] },
    { rotation: 450, scale: 1, size: [540, 720], bl: [0, 0], tl: [540, 0], tr: [540, 720] },
  ];
  test.each(cases)("rotation $rotation at scale $scale", ({ rotation, scale, size, bl, tl, tr }) => {
    const vp = viewportOf([0, 0, 720, 540], scale, rotation);
    expect([vp.width, vp.height]).toEqual(size);
    close(toViewport(vp.transform, [0, 0]), bl);
    close(toViewport(vp.transform, [0, 540]), tl);
    close(toViewport(vp.transform, [720, 540]), tr);
  });

  test("a page box that does not start at the origin is drawn from its own corner", () => {
    const vp = viewportOf([36, 72, 648, 864], 1, 0);
    expect([vp.width, vp.height]).toEqual([612, 792]);
    close(toViewport(vp.transform, [36, 864]), [0, 0]);
    close(toViewport(vp.transform, [648, 72]), [612, 792]);
  });
});

describe("round trips", () => {
  const rect: Rect = [72.25, 400.5, 310, 418];
  test.each([0, 90, 180, 270].flatMap((rotation) => [0.37, 1, 2.75].map((scale) => ({ rotation, scale }))))(
    "a rectangle comes back unchanged at rotation $rotation, scale $scale",
    ({ rotation, scale }) => {
      const vp = viewportOf([0, 0, 720, 540], scale, rotation);
      const shown = rectToViewport(vp.transform, rect);
      expect(shown[0]).toBeLessThanOrEqual(shown[2]);
      expect(shown[1]).toBeLessThanOrEqual(shown[3]);
      close(rectToPdf(vp.transform, shown), rect);
      close(toPdf(vp.transform, toViewport(vp.transform, [100, 200])), [100, 200]);
    },
  );

  test("a highlight keeps its size relative to the page when zoomed", () => {
    const small = rectToViewport(viewportOf([0, 0, 720, 540], 1, 0).transform, [100, 100, 200, 120]);
    const big = rectToViewport(viewportOf([0, 0, 720, 540], 3, 0).transform, [100, 100, 200, 120]);
    close(
      big,
      small.map((v) => v * 3),
    );
  });
});

describe("selection boxes", () => {
  test("boxes of one line are joined, lines stay apart, slivers are dropped", () => {
    const line1: Rect[] = [
      [10, 10, 60, 30],
      [58, 11, 120, 29],
      [121, 10, 180, 30],
    ];
    const line2: Rect[] = [[10, 40, 90, 60]];
    const sliver: Rect = [95, 40, 95.4, 60];
    expect(mergeLineRects([...line2, sliver, ...line1])).toEqual([
      [10, 10, 180, 30],
      [10, 40, 90, 60],
    ]);
  });

  test("two columns on the same line far apart stay two boxes", () => {
    expect(
      mergeLineRects([
        [10, 10, 60, 30],
        [300, 10, 360, 30],
      ]),
    ).toHaveLength(2);
  });
});
