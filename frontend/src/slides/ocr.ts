// Text for slides that are only pictures: a page is drawn at print resolution, read by the OCR
// engine and the text handed to the program (persist_slide_ocr), which keeps it in the document's
// text sidecar beside the extracted text, where search and the MCP server find it. The sidecar
// also tells, after a restart, which slides were recognised before.
import { signal } from "@preact/signals";
import type { Document } from "../api";
import { errorText } from "../util/format";
import { Cancelled, type OcrEngine, type OcrWorker, type PdfDocument, type PdfPage, type SlideFiles } from "./engines";

// Slide text is read reliably from about 300 dots per inch; larger canvases only cost memory.
const ocrDpi = 300;
const maxSide = 4096;

export function ocrScale(p: Pick<PdfPage, "view">): number {
  const w = Math.abs(p.view[2] - p.view[0]);
  const h = Math.abs(p.view[3] - p.view[1]);
  return Math.min(ocrDpi / 72, maxSide / Math.max(w, h, 1));
}

export type SidecarState =
  | { state: "loading" }
  | { state: "missing" }
  | { state: "unreadable"; error: string }
  | { state: "ready"; pages: Map<number, string> };

export function parseSidecar(text: string): Map<number, string> {
  const v = JSON.parse(text) as unknown;
  const pages = (v as { pages?: unknown } | null)?.pages;
  if (!Array.isArray(pages)) throw new Error("the text file has no pages");
  const out = new Map<number, string>();
  for (const p of pages) {
    const { index, text: t } = (p ?? {}) as { index?: unknown; text?: unknown };
    if (typeof index === "number" && typeof t === "string" && !out.has(index)) out.set(index, t);
  }
  return out;
}

export type OcrJob =
  | { state: "idle" }
  | { state: "starting"; pages: number[] }
  | { state: "running"; pages: number[]; done: number; current: number; progress: number; checking: boolean }
  | { state: "failed"; error: string; page: number | null; all: boolean }
  | { state: "finished"; recognised: number[]; empty: number[] };

export class DeckOcr {
  readonly sidecar = signal<SidecarState>({ state: "loading" });
  readonly job = signal<OcrJob>({ state: "idle" });
  private worker: Promise<OcrWorker> | null = null;
  private stop = false;
  private running = false;

  constructor(
    // Where the recognised text goes: the program keeps it beside the document.
    private readonly api: { persistSlideOcr(documentId: string, page: number, text: string): Promise<unknown> },
    private readonly engine: OcrEngine,
    private readonly files: SlideFiles,
    private readonly doc: Document,
    private readonly pdf: PdfDocument,
    private readonly sidecarPath: string,
  ) {}

  async loadSidecar(): Promise<void> {
    try {
      const text = await this.files.readText(this.sidecarPath);
      this.sidecar.value = text === null ? { state: "missing" } : { state: "ready", pages: parseSidecar(text) };
    } catch (e) {
      this.sidecar.value = { state: "unreadable", error: errorText(e) };
    }
  }

  textOf(page: number): string | undefined {
    const s = this.sidecar.value;
    return s.state === "ready" ? s.pages.get(page) : undefined;
  }

  get busy(): boolean {
    return this.running;
  }

  recognise(page: number): Promise<void> {
    return this.run([page], false);
  }

  // Every slide without selectable text that has no recognised text yet.
  recogniseAll(): Promise<void> {
    const pages = Array.from({ length: this.pdf.pageCount }, (_, i) => i + 1);
    return this.run(pages, true);
  }

  cancel(): void {
    this.stop = true;
  }

  async dispose(): Promise<void> {
    this.stop = true;
    const w = this.worker;
    this.worker = null;
    if (w !== null) await w.then((x) => x.terminate()).catch(() => {});
  }

  private startWorker(): Promise<OcrWorker> {
    this.worker ??= this.engine.start((p) => {
      const j = this.job.peek();
      if (j.state === "running" && p.status === "recognizing text") this.job.value = { ...j, progress: p.progress };
    });
    // A start that failed is tried afresh next time.
    this.worker.catch(() => (this.worker = null));
    return this.worker;
  }

  private async run(pages: number[], onlyImageOnly: boolean): Promise<void> {
    if (this.running) return;
    this.running = true;
    this.stop = false;
    const recognised: number[] = [];
    const empty: number[] = [];
    let at: number | null = pages.length === 1 ? pages[0] : null;
    try {
      this.job.value = { state: "starting", pages };
      const worker = await this.startWorker();
      for (let i = 0; i < pages.length; i++) {
        if (this.stop) throw new Cancelled();
        const n = pages[i];
        at = n;
        this.job.value = { state: "running", pages, done: i, current: n, progress: 0, checking: onlyImageOnly };
        const page = await this.pdf.page(n);
        if (onlyImageOnly && ((await page.hasText()) || this.textOf(n) !== undefined)) continue;
        this.job.value = { state: "running", pages, done: i, current: n, progress: 0, checking: false };
        const canvas = document.createElement("canvas");
        await page.render(canvas, ocrScale(page), 1).promise;
        if (this.stop) throw new Cancelled();
        const text = (await worker.recognise(canvas)).trim();
        canvas.width = canvas.height = 0;
        // Nothing found is not stored: it would hide the slide from a later attempt and could
        // wipe text recognised before.
        if (text === "") {
          empty.push(n);
          continue;
        }
        await this.api.persistSlideOcr(this.doc.id, n, text);
        const s = this.sidecar.peek();
        const map = new Map(s.state === "ready" ? s.pages : []);
        map.set(n, text);
        this.sidecar.value = { state: "ready", pages: map };
        recognised.push(n);
      }
      this.job.value = { state: "finished", recognised, empty };
    } catch (e) {
      this.job.value =
        e instanceof Cancelled
          ? { state: "finished", recognised, empty }
          : { state: "failed", error: errorText(e), page: at, all: onlyImageOnly };
    } finally {
      this.running = false;
    }
  }
}
