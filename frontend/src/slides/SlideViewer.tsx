// The slide viewer of the session screen: the session's documents, one of them open. A document
// without a viewable PDF shows the text its import recorded; a PDF that cannot be opened (damaged,
// password-protected, missing) shows why, and the rest of the session stays usable.
import { useSignal, useSignalEffect } from "@preact/signals";
import { useEffect, useLayoutEffect } from "preact/hooks";
import type { Document, SessionMeta } from "../api";
import { Empty, Failure, Loading } from "../components/States";
import { useApp } from "../state/app";
import { sessionFilePath } from "../state/library";
import { failed, loading, ready, valueOf, type Loadable } from "../state/loadable";
import { Deck } from "./Deck";
import { Cancelled, type PdfDocument } from "./engines";
import { firstShown, plainFileName, textSidecarPath } from "./state";
import "./slides.css";

function Opened({ meta, doc, root }: { meta: SessionMeta; doc: Document; root: string }) {
  const app = useApp();
  const pdf = useSignal<Loadable<PdfDocument>>(loading);
  const attempt = useSignal(0);
  const path = sessionFilePath(root, meta, doc.pdf_filename);

  // Before the session screen is first painted: the document is read and parsed meanwhile.
  useLayoutEffect(() => {
    pdf.value = loading;
    // The slide benchmark reads these marks.
    performance.mark("slides-open");
    const task = app.slides.openPdf(path);
    let opened: PdfDocument | null = null;
    task.promise.then(
      (d) => {
        performance.mark("slides-opened");
        opened = d;
        pdf.value = ready(d);
      },
      (e: unknown) => {
        if (!(e instanceof Cancelled)) pdf.value = failed(e);
      },
    );
    return () => {
      task.cancel();
      opened?.destroy();
    };
  }, [path, attempt.value, app.slides, pdf]);

  const s = pdf.value;
  if (s.state === "loading") return <Loading>Opening “{doc.title}”…</Loading>;
  if (s.state === "error") {
    return (
      <Failure text={s.error} onRetry={() => attempt.value++}>
        “{doc.title}” cannot be shown
      </Failure>
    );
  }
  return (
    <Deck
      key={path}
      meta={meta}
      doc={doc}
      pdf={s.value}
      store={app.slides.annotations(meta)}
      sidecarPath={textSidecarPath(path)}
    />
  );
}

export function SlideViewer({ meta }: { meta: SessionMeta }) {
  const app = useApp();
  const docs = meta.documents;
  const pick = () => {
    const t = app.slides.pending();
    if (t !== null && docs.some((d) => d.id === t.documentId)) return t.documentId;
    return firstShown(docs);
  };
  const chosen = useSignal<string | null>(pick());

  // A request to show a slide of another document of this session opens that document.
  useSignalEffect(() => {
    const t = app.slides.target.value;
    if (t !== null && app.slides.pending() !== null && docs.some((d) => d.id === t.documentId))
      chosen.value = t.documentId;
  });
  // Documents added to the session while it is shown.
  useEffect(() => {
    if (chosen.value === null || !docs.some((d) => d.id === chosen.value)) chosen.value = pick();
    // eslint-disable-next-line react-hooks/exhaustive-deps -- looked at again only when the documents change; pick reads this render's documents and the pending request
  }, [docs, chosen]);
  // When the viewer goes, the session shows no slide any more.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- said once, as the viewer goes: the session screen is made anew for another session
  useEffect(() => () => app.slides.noteShown(meta, null), []);

  if (docs.length === 0) {
    return (
      <div class="slides">
        <h2>Slides</h2>
        <Empty>This session has no documents yet. Slides attached to it appear here.</Empty>
      </div>
    );
  }
  const doc = docs.find((d) => d.id === chosen.value) ?? docs[0];
  const root = valueOf(app.library.root.value);
  const rootState = app.library.root.value;
  return (
    <div class="slides">
      <div class="slides-head">
        <h2>Slides</h2>
        {docs.length > 1 && (
          <div class="doc-tabs" role="tablist" aria-label="Documents">
            {docs.map((d) => (
              <button
                key={d.id}
                type="button"
                role="tab"
                aria-selected={d.id === doc.id}
                class={d.viewable ? undefined : "not-viewable"}
                title={d.original_filename}
                onClick={() => (chosen.value = d.id)}
              >
                {d.title}
              </button>
            ))}
          </div>
        )}
      </div>
      {!doc.viewable || !plainFileName(doc.pdf_filename) ? (
        <div class="state failure" role="alert">
          <p class="error">
            “{doc.title}” cannot be shown:{" "}
            {doc.error ?? (doc.viewable ? "its PDF name is not a plain file name." : "it has no viewable PDF.")}
          </p>
        </div>
      ) : rootState.state === "error" ? (
        <Failure text={rootState.error}>The data folder is not known</Failure>
      ) : root === undefined ? (
        <Loading>Finding the data folder…</Loading>
      ) : (
        <Opened key={doc.id} meta={meta} doc={doc} root={root} />
      )}
    </div>
  );
}
