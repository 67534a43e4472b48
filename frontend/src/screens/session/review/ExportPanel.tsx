// Exporting the session: export.json (everything, for other programs) or export.md (a readable
// outline), then showing the written file in the file manager, with a preview of the Markdown.
import { useSignal } from "@preact/signals";
import { RevealButton } from "../../../components/RevealButton";
import { useApp } from "../../../state/app";
import { sessionTitle } from "../../../state/library";
import { errorText } from "../../../util/format";
import { renderMarkdown } from "./markdown";

type Kind = "json" | "markdown";
type Written = { kind: Kind; path: string };

export function ExportPanel() {
  const app = useApp();
  const busy = useSignal<Kind | null>(null);
  const written = useSignal<Written | null>(null);
  const error = useSignal<string | null>(null);
  const preview = useSignal<
    { state: "loading" } | { state: "error"; error: string } | { state: "ready"; text: string } | null
  >(null);

  const run = async (kind: Kind) => {
    busy.value = kind;
    error.value = null;
    try {
      const path = await app.exports.write(kind);
      written.value = { kind, path };
      if (kind === "markdown") void loadPreview(path);
    } catch (e) {
      error.value = errorText(e);
    } finally {
      busy.value = null;
    }
  };

  const loadPreview = async (path: string) => {
    preview.value = { state: "loading" };
    try {
      preview.value = { state: "ready", text: await app.exports.read(path) };
    } catch (e) {
      preview.value = { state: "error", error: errorText(e) };
    }
  };

  const meta = app.session.meta.value;
  const w = written.value;
  const pv = preview.value;
  return (
    <section class="export card" aria-labelledby="export-title">
      <h2 id="export-title">Export</h2>
      <div class="job-actions">
        <button type="button" class="secondary" disabled={busy.value !== null} onClick={() => void run("markdown")}>
          {busy.value === "markdown" ? "Exporting…" : "Export Markdown"}
        </button>
        <button type="button" class="secondary" disabled={busy.value !== null} onClick={() => void run("json")}>
          {busy.value === "json" ? "Exporting…" : "Export JSON"}
        </button>
      </div>
      {error.value && (
        <p class="error" role="alert">
          The export failed: {error.value}
        </p>
      )}
      {w && (
        <div class="written" role="status">
          <span>
            Written to <code data-testid="export-path">{w.path}</code>
          </span>
          <RevealButton key={w.path} path={w.path} />
          {w.kind === "markdown" && pv !== null && (
            <button type="button" class="small secondary" onClick={() => (preview.value = null)}>
              Hide preview
            </button>
          )}
          {w.kind === "markdown" && pv === null && (
            <button type="button" class="small secondary" onClick={() => void loadPreview(w.path)}>
              Preview
            </button>
          )}
        </div>
      )}
      {w?.kind === "markdown" && pv?.state === "loading" && <p class="dim">Reading the export…</p>}
      {w?.kind === "markdown" && pv?.state === "error" && (
        <p class="error" role="alert">
          The preview could not be read: {pv.error}
        </p>
      )}
      {w?.kind === "markdown" && pv?.state === "ready" && (
        <>
          {meta !== null && <p class="dim preview-of">Preview of export.md of “{sessionTitle(meta)}”</p>}
          <article class="md-preview" aria-label="Preview of export.md">
            {renderMarkdown(pv.text)}
          </article>
        </>
      )}
    </section>
  );
}
