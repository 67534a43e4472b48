// The OCR engine on tesseract.js with its English data, all from the program's embedded files:
// the worker is started from its own file (not a blob), the core and the language data come from
// "/tesseract/", and nothing is cached in the page's storage. A recogniser whose wasm is refused
// never answers, so starting is given a time limit.
import type { OcrEngine, OcrProgress, OcrWorker } from "./engines";

const startLimitMs = 60_000;

const local = (path: string) => new URL(path, window.location.href).href;

// The bytes of a tiny module that uses one SIMD instruction: valid exactly where wasm SIMD is.
const simdProbe = new Uint8Array([
  0, 97, 115, 109, 1, 0, 0, 0, 1, 5, 1, 96, 0, 1, 123, 3, 2, 1, 0, 10, 10, 1, 8, 0, 65, 0, 253, 15, 253, 98, 11,
]);

function corePath(): string {
  let simd = false;
  try {
    simd = WebAssembly.validate(simdProbe);
  } catch {
    simd = false;
  }
  // The core is named outright, so the worker never goes looking for a build we do not carry.
  return local(simd ? "/tesseract/tesseract-core-simd-lstm.wasm.js" : "/tesseract/tesseract-core-lstm.wasm.js");
}

export const tesseractEngine: OcrEngine = {
  async start(onProgress: (p: OcrProgress) => void): Promise<OcrWorker> {
    const { createWorker, OEM } = await import("tesseract.js");
    let timedOut = false;
    const starting = createWorker("eng", OEM.LSTM_ONLY, {
      workerPath: local("/tesseract/worker.min.js"),
      corePath: corePath(),
      langPath: local("/tesseract"),
      gzip: true,
      workerBlobURL: false,
      cacheMethod: "none",
      logger: (m) => onProgress({ status: m.status, progress: m.progress }),
    });
    let timer: ReturnType<typeof setTimeout> | undefined;
    const limit = new Promise<never>((_, reject) => {
      timer = setTimeout(() => {
        timedOut = true;
        reject(
          new Error(
            `The text recogniser did not start within ${startLimitMs / 1000} seconds. Restart Tessaverdin and try again.`,
          ),
        );
      }, startLimitMs);
    });
    // A worker that turns up after the limit is not left running.
    void starting.then(
      (w) => (timedOut ? w.terminate() : undefined),
      () => {},
    );
    try {
      const worker = await Promise.race([starting, limit]);
      return {
        recognise: async (image) => (await worker.recognize(image)).data.text.trim(),
        terminate: async () => void (await worker.terminate()),
      };
    } catch (e) {
      if (timedOut) throw e;
      throw new Error(`The text recogniser could not start: ${e instanceof Error ? e.message : String(e)}`);
    } finally {
      clearTimeout(timer);
    }
  },
};
