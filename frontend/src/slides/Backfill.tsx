// A document whose text was never extracted (a session from before the program kept it) is not
// found by search: this offers to extract the slide text of every session's documents at once.
import { useSignal } from "@preact/signals";
import { useApp } from "../state/app";
import { errorText } from "../util/format";
import type { DeckOcr } from "./ocr";

export function Backfill({ ocr }: { ocr: DeckOcr }) {
  const app = useApp();
  const state = useSignal<
    | { state: "idle" }
    | { state: "running" }
    | { state: "done"; text: string; failures: string[] }
    | { state: "failed"; error: string }
  >({
    state: "idle",
  });
  if (ocr.sidecar.value.state !== "missing" && state.value.state === "idle") return null;
  const s = state.value;
  const run = async () => {
    state.value = { state: "running" };
    try {
      const r = await app.library.backfillSlideText();
      await ocr.loadSidecar();
      const text =
        r.sidecars_created > 0
          ? `Extracted the text of ${r.sidecars_created} ${r.sidecars_created === 1 ? "document" : "documents"}; search finds it after the next index build.`
          : "No document was missing its text.";
      state.value = { state: "done", text, failures: r.failures };
    } catch (e) {
      state.value = { state: "failed", error: errorText(e) };
    }
  };
  return (
    <div class="backfill" role={s.state === "failed" ? "alert" : "status"}>
      {s.state === "idle" && (
        <>
          <span>The text of this document has not been extracted, so search cannot find it yet.</span>
          <button type="button" class="small" onClick={() => void run()}>
            Extract slide text
          </button>
        </>
      )}
      {s.state === "running" && (
        <span>
          <span class="spinner" aria-hidden="true" /> Extracting the slide text of every session…
        </span>
      )}
      {s.state === "done" && (
        <>
          <span class="ok">{s.text}</span>
          {s.failures.length > 0 && (
            <ul class="error">
              {s.failures.map((f) => (
                <li key={f}>{f}</li>
              ))}
            </ul>
          )}
        </>
      )}
      {s.state === "failed" && (
        <>
          <span class="error">The slide text could not be extracted: {s.error}</span>
          <button type="button" class="small" onClick={() => void run()}>
            Try again
          </button>
        </>
      )}
    </div>
  );
}
