// Adding slide decks and PDFs to the open session later: the same file dialog as a new session,
// then add_documents. Converting a deck with LibreOffice can take a while, so the wait is shown;
// the program's refusal, or a document it could not import, is said here, and a deck that came
// in opens in the slide viewer at once.
import { useSignal } from "@preact/signals";
import type { SessionMeta } from "../../api";
import { useApp } from "../../state/app";
import { errorText } from "../../util/format";
import "./details.css";

type Adding = { state: "idle" } | { state: "picking" } | { state: "adding"; count: number; decks: boolean };

const deckKind = /\.(pptx|ppt|odp|key)$/i;

export function AddDocuments({ meta }: { meta: SessionMeta }) {
  const app = useApp();
  const adding = useSignal<Adding>({ state: "idle" });
  const error = useSignal<string | null>(null);
  const failedDocs = useSignal<{ title: string; error: string }[]>([]);

  const add = async () => {
    error.value = null;
    failedDocs.value = [];
    adding.value = { state: "picking" };
    let paths: string[] | null;
    try {
      paths = await app.chooser.documents("Documents to add to this session");
    } catch (e) {
      error.value = errorText(e);
      adding.value = { state: "idle" };
      return;
    }
    if (paths === null || paths.length === 0) {
      adding.value = { state: "idle" };
      return;
    }
    adding.value = { state: "adding", count: paths.length, decks: paths.some((p) => deckKind.test(p)) };
    const before = new Set(meta.documents.map((d) => d.id));
    try {
      const next = await app.session.addDocuments(paths);
      app.library.remember(next);
      const added = next.documents.filter((d) => !before.has(d.id));
      failedDocs.value = added
        .filter((d) => d.error !== null)
        .map((d) => ({ title: d.original_filename || d.title, error: d.error! }));
      const shown = added.find((d) => d.viewable && d.error === null);
      // The viewer takes a request for a document it lists; it lists the new one after this render.
      if (shown !== undefined) setTimeout(() => app.slides.show(shown.id, 1), 0);
    } catch (e) {
      error.value = errorText(e);
    } finally {
      adding.value = { state: "idle" };
    }
  };

  const a = adding.value;
  return (
    <div class="add-documents">
      <button type="button" class="secondary small" disabled={a.state !== "idle"} onClick={() => void add()}>
        {a.state === "picking" ? "Choosing…" : a.state === "adding" ? "Adding…" : "Add documents…"}
      </button>
      {a.state === "adding" && (
        <p class="dim add-progress" role="status">
          <progress aria-label="Adding documents" />
          Adding {a.count === 1 ? "1 document" : `${a.count} documents`}…
          {a.decks && " Slide decks are converted to PDF first, which can take a minute."}
        </p>
      )}
      {error.value !== null && (
        <p class="error" role="alert">
          The documents could not be added: {error.value}
        </p>
      )}
      {failedDocs.value.length > 0 && (
        <ul class="error add-failed" role="alert" aria-label="Documents not imported">
          {failedDocs.value.map((d, i) => (
            <li key={i}>
              “{d.title}” could not be imported: {d.error}
            </li>
          ))}
        </ul>
      )}
    </div>
  );
}
