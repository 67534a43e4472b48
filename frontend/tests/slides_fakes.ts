// Stand-ins for pdf.js, tesseract.js and the data-root file reader, so the slide viewer runs in
// jsdom: pages of given sizes and texts, render tasks a test can hold back to see cancellation,
// and a recogniser that answers from a table.
import {
  Cancelled,
  OpenError,
  type OcrEngine,
  type OcrProgress,
  type OcrWorker,
  type PdfDocument,
  type PdfEngine,
  type PdfPage,
  type SlideEngines,
  type SlideFiles,
  type Task,
} from "../src/slides/engines";
import type { ViewBox } from "../src/slides/geometry";

export type FakePageSpec = { view?: ViewBox; rotate?: number; text?: string[]; ocr?: string };

export type RenderRecord = { page: number; scale: number; thumb: boolean; state: "running" | "done" | "cancelled" };

function task<T>(run: Promise<T>, onCancel: () => void = () => {}): Task<T> & { settle: () => void } {
  let cancel!: (e: Error) => void;
  const stopped = new Promise<never>((_, reject) => (cancel = reject));
  return {
    promise: Promise.race([run, stopped]),
    cancel: () => {
      onCancel();
      cancel(new Cancelled());
    },
    settle: () => {},
  };
}

export class FakePdf implements PdfEngine {
  readonly opened: string[] = [];
  // The pages whose text was read (for the picture-slide test or the text layer), in order.
  readonly textReads: number[] = [];
  readonly renders: RenderRecord[] = [];
  // Which page each canvas was last drawn with.
  readonly drawnInto = new WeakMap<HTMLCanvasElement, number>();
  failure: OpenError | null = null;
  // What was started ahead of a first document, in order ("prestart", "warm").
  readonly started: string[] = [];
  holdOpen = false;
  holdRenders = false;
  private releaseOpen: (() => void) | null = null;
  private readonly waiting: (() => void)[] = [];

  constructor(public pages: FakePageSpec[]) {}

  release(): void {
    this.holdOpen = false;
    this.releaseOpen?.();
  }

  // Lets every held drawing finish.
  finishRenders(): void {
    this.holdRenders = false;
    for (const w of this.waiting.splice(0)) w();
  }

  prestart(): void {
    this.started.push("prestart");
  }

  warm(): void {
    this.started.push("warm");
  }

  open(url: string): Task<PdfDocument> {
    this.opened.push(url);
    const run = (async () => {
      if (this.holdOpen) await new Promise<void>((r) => (this.releaseOpen = r));
      if (this.failure !== null) throw this.failure;
      return this.document();
    })();
    return task(run);
  }

  private document(): PdfDocument {
    const pages = this.pages;
    const page = (n: number): PdfPage => {
      const fake = pages[n - 1];
      return {
        number: n,
        view: fake.view ?? [0, 0, 720, 540],
        rotate: fake.rotate ?? 0,
        render: (canvas, scale) => {
          const rec: RenderRecord = {
            page: n,
            scale,
            thumb: scale < 0.5 && canvas.className !== "slide-canvas",
            state: "running",
          };
          this.renders.push(rec);
          this.drawnInto.set(canvas, n);
          const run = (async () => {
            await Promise.resolve();
            if (this.holdRenders) await new Promise<void>((r) => this.waiting.push(r));
            if (rec.state === "running") rec.state = "done";
          })();
          return task(run, () => {
            if (rec.state === "running") rec.state = "cancelled";
          });
        },
        hasText: async () => {
          this.textReads.push(n);
          return (fake.text ?? []).some((t) => t.trim() !== "");
        },
        textLayer: (container) => {
          this.textReads.push(n);
          container.replaceChildren(
            ...(fake.text ?? []).map((t) => {
              const s = document.createElement("span");
              s.textContent = t;
              return s;
            }),
          );
          return task(Promise.resolve());
        },
      };
    };
    const cache = new Map<number, PdfPage>();
    return {
      pageCount: pages.length,
      page: async (n) => {
        if (n < 1 || n > pages.length) throw new Error(`no page ${n}`);
        if (!cache.has(n)) cache.set(n, page(n));
        return cache.get(n)!;
      },
      destroy: () => {},
    };
  }
}

// Recognises the `ocr` text of the page drawn into the canvas it is handed.
export class FakeOcr implements OcrEngine {
  startFailure: string | null = null;
  starts = 0;
  recognised: number = 0;
  constructor(private readonly pdf: FakePdf) {}

  async start(onProgress: (p: OcrProgress) => void): Promise<OcrWorker> {
    this.starts++;
    if (this.startFailure !== null) throw new Error(this.startFailure);
    onProgress({ status: "loading tesseract core", progress: 1 });
    return {
      recognise: async (canvas) => {
        this.recognised++;
        onProgress({ status: "recognizing text", progress: 1 });
        return this.pdf.pages[(this.pdf.drawnInto.get(canvas) ?? 0) - 1]?.ocr ?? "";
      },
      terminate: async () => {},
    };
  }
}

export class FakeFiles implements SlideFiles {
  readonly files = new Map<string, string>();
  async readText(path: string): Promise<string | null> {
    return this.files.get(path) ?? null;
  }
}

export function fakeEngines(pages: FakePageSpec[]): {
  engines: SlideEngines;
  pdf: FakePdf;
  ocr: FakeOcr;
  files: FakeFiles;
} {
  const pdf = new FakePdf(pages);
  const ocr = new FakeOcr(pdf);
  const files = new FakeFiles();
  return { engines: { pdf, ocr, files }, pdf, ocr, files };
}

export { OpenError };
