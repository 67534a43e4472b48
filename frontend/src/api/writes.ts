// Tells who asks which commands changed the data tree, as each succeeds, with the arguments it
// was sent. The search index uses it to know when it no longer matches what is on disk.
import type { Transport } from "./transport";

export type WriteListener = (cmd: string, args: Record<string, unknown>) => void;

const writing = new Set([
  "create_session",
  "delete_session",
  "add_documents",
  "append_event",
  "import_audio",
  "persist_slide_ocr",
  "backfill_slide_text",
  "stop_recording",
]);

export class WriteWatch {
  private readonly listeners = new Set<WriteListener>();

  onWrite(l: WriteListener): () => void {
    this.listeners.add(l);
    return () => this.listeners.delete(l);
  }

  // The transport whose successful writing commands are told to the listeners.
  wrap(t: Transport): Transport {
    return {
      listen: (event, handler) => t.listen(event, handler),
      invoke: async (cmd, args) => {
        const answer = await t.invoke(cmd, args);
        if (writing.has(cmd)) {
          for (const l of this.listeners) {
            try {
              l(cmd, args);
            } catch (e) {
              console.error(e);
            }
          }
        }
        return answer;
      },
    };
  }
}
