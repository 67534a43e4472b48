// What the slide viewer needs from its libraries, kept small so that component tests run the
// viewer over fakes in jsdom; the real pdf.js and tesseract.js sit behind these in
// pdfjs_engine.ts and tesseract_engine.ts and are covered by the window tests.
import type { ViewBox } from "./geometry";

export interface Task<T> {
  readonly promise: Promise<T>;
  // Stops the work; `promise` then rejects with a `Cancelled`.
  cancel(): void;
}

export class Cancelled extends Error {
  constructor() {
    super("cancelled");
    this.name = "Cancelled";
  }
}

export type OpenFailure = "password" | "damaged" | "missing" | "other";

// Why a document could not be opened, in words for the student.
export class OpenError extends Error {
  constructor(
    readonly reason: OpenFailure,
    message: string,
  ) {
    super(message);
    this.name = "OpenError";
  }
}

export interface PdfPage {
  // 1-based.
  readonly number: number;
  // The page box in PDF points and the page's own rotation (clockwise degrees).
  readonly view: ViewBox;
  readonly rotate: number;
  // Draws the page at `scale` CSS pixels per point into `canvas`, which it sizes itself
  // (`pixelRatio` device pixels per CSS pixel).
  render(canvas: HTMLCanvasElement, scale: number, pixelRatio: number): Task<void>;
  // Whether the page carries any text that can be selected (false for a scanned page).
  hasText(): Promise<boolean>;
  // Fills `container` with the page's selectable text laid over the canvas at `scale`.
  textLayer(container: HTMLElement, scale: number): Task<void>;
}

export interface PdfDocument {
  readonly pageCount: number;
  page(n: number): Promise<PdfPage>;
  // Settles once the slides being drawn ahead of the shown one (for the next flip) are drawn.
  aheadDrawn?(): Promise<void>;
  destroy(): void;
}

export interface PdfEngine {
  // Rejects with an `OpenError`.
  open(url: string): Task<PdfDocument>;
  // Gets ready for a first document (loads the library, starts its worker).
  warm?(): void;
}

export type OcrProgress = { status: string; progress: number };

export interface OcrWorker {
  // The text found in the image (trimmed), or "".
  recognise(image: HTMLCanvasElement): Promise<string>;
  terminate(): Promise<void>;
}

export interface OcrEngine {
  // Starts the recogniser with its English data. Rejects with a text for the student when it
  // cannot start (also when it does not start in time).
  start(onProgress: (p: OcrProgress) => void): Promise<OcrWorker>;
}

export interface SlideFiles {
  // The text of a file of the data root, or null when there is no such file.
  readText(path: string): Promise<string | null>;
}

export type SlideEngines = { pdf: PdfEngine; ocr: OcrEngine; files: SlideFiles };
