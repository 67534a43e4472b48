// The PDF engine on pdf.js. pdf.js is loaded on first use, after the stream polyfill, and takes
// its worker, character maps, standard fonts, colour profiles and wasm decoders from the
// program's embedded files (the same origin as the page): nothing is fetched from elsewhere, and
// no PDF can make it evaluate code.
import "./stream_polyfill";
import workerUrl from "pdfjs-dist/build/pdf.worker.min.mjs?url";
import { readAsset } from "../api/assets";
import { Cancelled, OpenError, type PdfDocument, type PdfEngine, type PdfPage, type Task } from "./engines";
import type { ViewBox } from "./geometry";
import { takeShownSlideDraw } from "./render_queue";

type PdfJs = typeof import("pdfjs-dist");
type PdfJsPage = Awaited<ReturnType<Awaited<ReturnType<PdfJs["getDocument"]>["promise"]>["getPage"]>>;
type TextContent = Awaited<ReturnType<PdfJsPage["getTextContent"]>>;

type Loaded = { lib: PdfJs; worker: InstanceType<PdfJs["PDFWorker"]> };

let loaded: Promise<Loaded> | null = null;
// The worker started ahead of the library, by prestart().
let early: ReturnType<typeof startWorker> | undefined;

// The worker's script, started at once: it loads and compiles on its own thread while the library
// itself loads, instead of after it. Settles once the worker has said it is ready; rejects when it
// cannot start (pdf.js then starts one its own way).
function startWorker(): { port: Worker; ready: Promise<void> } | null {
  let port: Worker;
  try {
    port = new Worker(workerUrl, { type: "module" });
  } catch {
    return null;
  }
  const ready = new Promise<void>((resolve, reject) => {
    const onMessage = (e: MessageEvent) => {
      if ((e.data as { action?: unknown } | null)?.action !== "ready") return;
      port.removeEventListener("message", onMessage);
      resolve();
    };
    port.addEventListener("message", onMessage);
    port.addEventListener("error", () => reject(new Error("the PDF worker did not start")), { once: true });
  });
  // (Waited for by pdfjs(), perhaps long after a prestart.)
  ready.catch(() => {});
  return { port, ready };
}

// pdf.js and one worker for every document the window opens: starting a worker costs more than
// opening a deck, so it is started once and kept.
function pdfjs(): Promise<Loaded> {
  if (loaded === null) {
    const started = early ?? startWorker();
    early = undefined;
    loaded = import("pdfjs-dist").then(async (lib) => {
      performance.mark("pdfjs-loaded");
      lib.GlobalWorkerOptions.workerSrc = workerUrl;
      let worker: InstanceType<PdfJs["PDFWorker"]>;
      try {
        if (started === null) throw new Error("no worker");
        await started.ready;
        worker = lib.PDFWorker.create({ port: started.port });
      } catch {
        started?.port.terminate();
        worker = new lib.PDFWorker();
      }
      await worker.promise;
      performance.mark("pdfjs-worker");
      return { lib, worker };
    });
    loaded.catch(() => (loaded = null));
  }
  return loaded;
}

// The PDF's bytes, read whole: a local file comes in milliseconds, while pdf.js's own range
// loading costs it a second of back and forth on every deck.
async function bytesOf(url: string): Promise<Uint8Array> {
  let r: Response | null;
  try {
    r = await readAsset(url);
  } catch (e) {
    throw new OpenError("other", `The PDF could not be read: ${e instanceof Error ? e.message : String(e)}`);
  }
  if (r === null) throw new OpenError("missing", "The PDF file is missing from the session folder.");
  const bytes = new Uint8Array(await r.arrayBuffer());
  performance.mark("pdf-read");
  return bytes;
}

const local = (path: string) => new URL(path, window.location.href).href;

function openError(e: unknown): OpenError {
  const name = (e as { name?: unknown } | null)?.name;
  const message = e instanceof Error ? e.message : String(e);
  if (name === "PasswordException")
    return new OpenError("password", "This PDF is protected by a password, so it cannot be shown here.");
  if (name === "InvalidPDFException")
    return new OpenError("damaged", `This PDF is damaged and cannot be shown: ${message}`);
  if (name === "ResponseException" || name === "MissingPDFException") {
    const status = (e as { status?: unknown }).status;
    if (status === 404 || name === "MissingPDFException")
      return new OpenError("missing", "The PDF file is missing from the session folder.");
    return new OpenError("other", `The PDF could not be read: ${message}`);
  }
  return new OpenError("other", `The PDF could not be opened: ${message}`);
}

function cancelled(e: unknown): unknown {
  const name = (e as { name?: unknown } | null)?.name;
  return name === "RenderingCancelledException" || name === "AbortException" ? new Cancelled() : e;
}

class Page implements PdfPage {
  readonly view: ViewBox;
  readonly rotate: number;
  private text: Promise<TextContent> | null = null;

  constructor(
    private readonly lib: PdfJs,
    private readonly p: PdfJsPage,
    private readonly owner: Document,
  ) {
    const [x0, y0, x1, y1] = p.view;
    this.view = [x0, y0, x1, y1];
    this.rotate = p.rotate;
  }

  get number() {
    return this.p.pageNumber;
  }

  // A slide the document has drawn ahead at this size is copied; anything else is drawn.
  render(canvas: HTMLCanvasElement, scale: number, pixelRatio: number): Task<void> {
    const shown = takeShownSlideDraw();
    const ahead = shown ? this.owner.drawnAhead(this.number, scale, pixelRatio) : null;
    if (ahead === null) {
      const task = this.draw(canvas, scale, pixelRatio);
      if (!shown) return task;
      return {
        promise: task.promise.then(() => this.owner.shown(this.number, canvas, scale, pixelRatio)),
        cancel: task.cancel,
      };
    }
    let stopped = false;
    let drawing: Task<void> | null = null;
    const promise = ahead.then(async (bitmap) => {
      if (stopped) throw new Cancelled();
      if (bitmap === null) {
        drawing = this.draw(canvas, scale, pixelRatio);
        await drawing.promise;
      } else {
        canvas.width = bitmap.width;
        canvas.height = bitmap.height;
        canvas.getContext("2d")?.drawImage(bitmap, 0, 0);
      }
      this.owner.shown(this.number, canvas, scale, pixelRatio);
    });
    return {
      promise,
      cancel: () => {
        stopped = true;
        drawing?.cancel();
      },
    };
  }

  draw(canvas: HTMLCanvasElement, scale: number, pixelRatio: number): Task<void> {
    const viewport = this.p.getViewport({ scale });
    canvas.width = Math.max(1, Math.floor(viewport.width * pixelRatio));
    canvas.height = Math.max(1, Math.floor(viewport.height * pixelRatio));
    const task = this.p.render({
      canvas,
      viewport,
      transform: pixelRatio !== 1 ? [pixelRatio, 0, 0, pixelRatio, 0, 0] : undefined,
    });
    return { promise: task.promise.catch((e: unknown) => Promise.reject(cancelled(e))), cancel: () => task.cancel() };
  }

  // The page's text is read once and serves both the emptiness test and the text layer.
  private content(): Promise<TextContent> {
    this.text ??= this.p.getTextContent();
    return this.text;
  }

  hasText(): Promise<boolean> {
    return this.content().then((c) => c.items.some((i) => "str" in i && i.str.trim() !== ""));
  }

  textLayer(container: HTMLElement, scale: number): Task<void> {
    const viewport = this.p.getViewport({ scale });
    let layer: InstanceType<PdfJs["TextLayer"]> | null = null;
    let stopped = false;
    const promise = this.content().then(async (textContentSource) => {
      if (stopped) throw new Cancelled();
      container.replaceChildren();
      container.style.setProperty("--total-scale-factor", String(scale));
      layer = new this.lib.TextLayer({ textContentSource, container, viewport });
      await layer.render().catch((e: unknown) => Promise.reject(cancelled(e)));
    });
    return {
      promise,
      cancel: () => {
        stopped = true;
        layer?.cancel();
      },
    };
  }
}

// A slide drawn ahead, or being drawn, off screen: null when it could not be drawn.
type Ahead = { size: string; bitmap: Promise<HTMLCanvasElement | null>; canvas: HTMLCanvasElement; cancel: () => void };

class Document implements PdfDocument {
  private readonly pages = new Map<number, Promise<PdfPage>>();
  // The shown slide and its two neighbours at the shown size, so that a flip either way is one
  // copy of a bitmap, not a drawing: at most three slides' bitmaps are kept.
  private readonly ahead = new Map<number, Ahead>();
  private chain: Promise<void> = Promise.resolve();
  private destroyed = false;

  constructor(
    private readonly lib: PdfJs,
    private readonly doc: Awaited<ReturnType<PdfJs["getDocument"]>["promise"]>,
  ) {}

  get pageCount() {
    return this.doc.numPages;
  }

  page(n: number): Promise<PdfPage> {
    let p = this.pages.get(n);
    if (p === undefined) {
      p = this.doc.getPage(n).then((x) => new Page(this.lib, x, this));
      this.pages.set(n, p);
    }
    return p;
  }

  drawnAhead(n: number, scale: number, pixelRatio: number): Promise<HTMLCanvasElement | null> | null {
    const a = this.ahead.get(n);
    return a !== undefined && a.size === sizeKey(scale, pixelRatio) ? a.bitmap : null;
  }

  // Slide n is the shown slide, drawn in `canvas`: its bitmap is kept and its neighbours are
  // drawn ahead, one after the other, while the student looks at it. Thumbnails and the drawings
  // for text recognition come through render() as other drawings and keep nothing.
  shown(n: number, canvas: HTMLCanvasElement, scale: number, pixelRatio: number): void {
    if (this.destroyed) return;
    const size = sizeKey(scale, pixelRatio);
    for (const [m, a] of this.ahead) {
      if (a.size !== size || Math.abs(m - n) > 1) this.drop(m);
    }
    if (!this.ahead.has(n)) {
      const copy = document.createElement("canvas");
      copy.width = canvas.width;
      copy.height = canvas.height;
      copy.getContext("2d")?.drawImage(canvas, 0, 0);
      this.ahead.set(n, { size, bitmap: Promise.resolve(copy), canvas: copy, cancel: () => {} });
    }
    for (const m of [n + 1, n - 1]) {
      if (m < 1 || m > this.pageCount || this.ahead.has(m)) continue;
      const canvas = document.createElement("canvas");
      let task: Task<void> | null = null;
      let dropped = false;
      const drawn = this.chain.then(async () => {
        if (dropped) return;
        const page = (await this.page(m)) as Page;
        if (dropped) return;
        task = page.draw(canvas, scale, pixelRatio);
        await task.promise;
      });
      const bitmap = drawn.then(
        () => (dropped ? null : canvas),
        () => null,
      );
      this.chain = bitmap.then(() => {});
      this.ahead.set(m, {
        size,
        bitmap,
        canvas,
        cancel: () => {
          dropped = true;
          task?.cancel();
        },
      });
    }
  }

  aheadDrawn(): Promise<void> {
    return this.chain;
  }

  private drop(m: number): void {
    const a = this.ahead.get(m);
    if (a === undefined) return;
    this.ahead.delete(m);
    a.cancel();
    // Let go of the bitmap's memory now, not when the element is collected.
    void a.bitmap.then(() => {
      a.canvas.width = 0;
      a.canvas.height = 0;
    });
  }

  destroy(): void {
    this.destroyed = true;
    for (const m of [...this.ahead.keys()]) this.drop(m);
    void this.doc.destroy();
  }
}

const sizeKey = (scale: number, pixelRatio: number) => `${scale}x${pixelRatio}`;

// The document over an opened pdf.js document: for the component tests, which hand it a fake.
export function documentOver(lib: PdfJs, doc: Awaited<ReturnType<PdfJs["getDocument"]>["promise"]>): PdfDocument {
  return new Document(lib, doc);
}

export const pdfjsEngine: PdfEngine = {
  prestart(): void {
    if (early === undefined && loaded === null) early = startWorker();
  },

  warm(): void {
    void pdfjs().catch(() => {});
  },

  open(url: string): Task<PdfDocument> {
    let destroy: (() => void) | null = null;
    let stopped = false;
    const promise = (async () => {
      const [{ lib, worker }, data] = await Promise.all([
        pdfjs().catch((e: unknown) => {
          throw new OpenError("other", `The PDF viewer could not start: ${e instanceof Error ? e.message : String(e)}`);
        }),
        bytesOf(url),
      ]);
      if (stopped) throw new Cancelled();
      const task = lib.getDocument({
        data,
        worker,
        cMapUrl: local("/cmaps/"),
        cMapPacked: true,
        standardFontDataUrl: local("/standard_fonts/"),
        wasmUrl: local("/wasm/"),
        iccUrl: local("/iccs/"),
        isEvalSupported: false,
        enableXfa: false,
      });
      destroy = () => void task.destroy();
      try {
        return new Document(lib, await task.promise);
      } catch (e) {
        if (stopped) throw new Cancelled();
        throw openError(e);
      }
    })();
    return {
      promise,
      cancel: () => {
        stopped = true;
        destroy?.();
      },
    };
  },
};
