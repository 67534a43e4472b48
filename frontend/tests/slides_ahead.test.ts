// The viewer's slides drawn ahead: a flip to a neighbour of the shown slide copies the bitmap
// drawn while the student looked at the slide, and nothing of another size or another place in
// the deck is ever shown for it.
import { beforeEach, describe, expect, it, vi } from "vitest";

import { documentOver } from "../src/slides/pdfjs_engine";
import { RenderQueue } from "../src/slides/render_queue";

type Drawn = { page: number; width: number };

// pdf.js's document and pages, reduced to what the engine uses; every drawing is noted as it
// starts. The drawings of the pages in `held` finish only once `release` is called.
function fakeDocument(pages: number, held = new Set<number>()) {
  const drawn: Drawn[] = [];
  let open!: () => void;
  const gate = new Promise<void>((resolve) => (open = resolve));
  const doc = {
    numPages: pages,
    getPage: (n: number) =>
      Promise.resolve({
        pageNumber: n,
        view: [0, 0, 720, 540],
        rotate: 0,
        getViewport: ({ scale }: { scale: number }) => ({ width: 720 * scale, height: 540 * scale }),
        render: ({ canvas }: { canvas: HTMLCanvasElement }) => {
          drawn.push({ page: n, width: canvas.width });
          return { promise: held.has(n) ? gate : Promise.resolve(), cancel: () => {} };
        },
      }),
    destroy: () => Promise.resolve(),
  };
  return { pdf: documentOver({} as never, doc as never), drawn, release: () => open() };
}

const settle = () => new Promise((resolve) => setTimeout(resolve, 0));

// As the slide view asks: holding the thumbnails' queue, then drawing into a canvas of its own
// that it puts on screen afterwards.
async function show(pdf: ReturnType<typeof fakeDocument>["pdf"], n: number, scale: number, canvas: HTMLCanvasElement) {
  const page = await pdf.page(n);
  const release = new RenderQueue().hold();
  await page.render(canvas, scale, 1).promise;
  release();
  await settle();
}

// As a thumbnail or the text recogniser asks: no hold.
async function drawOther(pdf: ReturnType<typeof fakeDocument>["pdf"], n: number, scale: number) {
  const page = await pdf.page(n);
  await page.render(document.createElement("canvas"), scale, 1).promise;
  await settle();
}

describe("slides drawn ahead", () => {
  let view: HTMLCanvasElement;
  beforeEach(() => {
    view = document.createElement("canvas");
    vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => ({ drawImage: () => {} }) as never);
  });

  it("FlipToANeighbourCopiesTheBitmapDrawnAhead", async () => {
    const { pdf, drawn } = fakeDocument(10);
    await show(pdf, 5, 1, view);
    // The shown slide, then both neighbours off screen, at the shown size.
    expect(drawn).toEqual([
      { page: 5, width: 720 },
      { page: 6, width: 720 },
      { page: 4, width: 720 },
    ]);
    drawn.length = 0;
    await show(pdf, 6, 1, view);
    await show(pdf, 5, 1, view);
    // Flipping forth and back drew only the slides that came into reach (7, then 4 again once
    // it was the shown slide's neighbour once more), never 6 or 5 again.
    expect(drawn).toEqual([
      { page: 7, width: 720 },
      { page: 4, width: 720 },
    ]);
    expect(view.width).toBe(720);
  });

  // A thumbnail drawn while the next slide is still being drawn ahead makes the next flip wait.
  it("ThumbnailsWaitForTheSlidesDrawnAheadForTheNextFlip", async () => {
    const { pdf, drawn, release } = fakeDocument(10, new Set([6]));
    await show(pdf, 5, 1, view);
    const thumbs = new RenderQueue(() => pdf.aheadDrawn!());
    thumbs.add(async () => (await pdf.page(9)).render(document.createElement("canvas"), 0.1, 1));
    await settle();
    await settle();
    expect(drawn.map((d) => d.page)).toEqual([5, 6]);
    release();
    await vi.waitFor(() => expect(drawn.map((d) => d.page)).toEqual([5, 6, 4, 9]));
  });

  it("ABitmapOfAnotherSizeOrFarPlaceIsNeverShown", async () => {
    const { pdf, drawn } = fakeDocument(10);
    await show(pdf, 5, 1, view);
    drawn.length = 0;
    // The window grew: slide 6 is drawn again at the new size, not copied from the old one.
    await show(pdf, 6, 1.5, view);
    expect(drawn[0]).toEqual({ page: 6, width: 1080 });
    expect(view.width).toBe(1080);
    // A jump far away: nothing kept from around slide 6 is used for slide 9.
    drawn.length = 0;
    await show(pdf, 9, 1.5, view);
    expect(drawn[0]).toEqual({ page: 9, width: 1080 });
  });

  it("ThumbnailsAndRecognitionDrawingsDrawNothingAheadNorDropTheShownSlides", async () => {
    const { pdf, drawn } = fakeDocument(10);
    await drawOther(pdf, 3, 0.2);
    await drawOther(pdf, 4, 2);
    expect(drawn.map((d) => d.page)).toEqual([3, 4]);
    await show(pdf, 5, 1, view);
    drawn.length = 0;
    // A drawing of slide 6 at another size in between leaves slide 6's bitmap for the flip.
    await drawOther(pdf, 6, 2);
    await show(pdf, 6, 1, view);
    expect(drawn).toEqual([
      { page: 6, width: 1440 },
      { page: 7, width: 720 },
    ]);
  });
});
