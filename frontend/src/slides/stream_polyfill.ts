// pdf.js reads a page's text with `for await` over a ReadableStream; WebKitGTK 2.50's streams are
// not async-iterable, so getTextContent() throws there. This must run before pdf.js loads.
type Iterable = { [Symbol.asyncIterator]?: unknown; values?: unknown };

export function installStreamIterator(proto: object | undefined = globalThis.ReadableStream?.prototype): void {
  if (proto === undefined) return;
  const p = proto as Iterable;
  if (typeof p[Symbol.asyncIterator] === "function") return;
  async function* values(this: ReadableStream<unknown>, options?: { preventCancel?: boolean }) {
    const reader = this.getReader();
    let finished = false;
    try {
      for (;;) {
        const { done, value } = await reader.read();
        if (done) {
          finished = true;
          return;
        }
        yield value;
      }
    } finally {
      // A loop left early (break, throw) cancels the stream, as native iteration does.
      if (!finished && options?.preventCancel !== true) await reader.cancel().catch(() => {});
      reader.releaseLock();
    }
  }
  Object.defineProperty(proto, Symbol.asyncIterator, { value: values, writable: true, configurable: true });
  if (typeof p.values !== "function")
    Object.defineProperty(proto, "values", { value: values, writable: true, configurable: true });
}

installStreamIterator();
