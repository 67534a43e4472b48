// Speech models for local transcription: the catalogue with what is downloaded, downloads with
// their progress (still shown after a visit elsewhere), a failed download's text with a retry,
// deleting after a confirmation, and the model repository's page.
import "./models.css";
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import type { WhisperModelInfo } from "../../api";
import { Dialog } from "../../components/Dialog";
import { ProgressBar, useClock } from "../../components/ProgressBar";
import { Failure, Loading } from "../../components/States";
import { RevealRow } from "../../components/RevealButton";
import { useApp } from "../../state/app";
import { modelsFolderPath } from "../../state/library";
import { valueOf } from "../../state/loadable";
import { modelPageUrl, type Download } from "../../state/models";
import { bytesText, fraction, leftText } from "../../state/progress";
import { errorText } from "../../util/format";

function DownloadProgress({ d, name }: { d: Extract<Download, { state: "running" }>; name: string }) {
  const now = useClock();
  const text =
    d.total > 0
      ? `${bytesText(d.downloaded)} of ${bytesText(d.total)} · ${leftText(d.tracker.leftMs(d.total, now))}`
      : `${bytesText(d.downloaded)} downloaded`;
  return <ProgressBar fraction={fraction(d.downloaded, d.total)} label={`Download of ${name}`} text={text} />;
}

function ModelRow({
  m,
  inUse,
  onDelete,
}: {
  m: WhisperModelInfo;
  inUse: boolean;
  onDelete: (m: WhisperModelInfo) => void;
}) {
  const { models } = useApp();
  const d = models.downloads.value[m.name];
  const running = d?.state === "running";
  return (
    <li class="model" data-model={m.name}>
      <div class="model-head">
        <div>
          <h2 class="model-name">
            <code>{m.name}</code>
            {m.downloaded && <span class="badge ok-badge">Downloaded</span>}
            {inUse && <span class="badge">Used for transcription</span>}
          </h2>
          <p class="dim">
            {m.description} · about {m.size_mb.toLocaleString("en")} MB
          </p>
        </div>
        <div class="model-actions">
          {!m.downloaded && !running && (
            <button type="button" class="primary small" onClick={() => void models.download(m.name)}>
              {d?.state === "failed" ? "Try again" : "Download"}
            </button>
          )}
          {m.downloaded && !running && (
            <button type="button" class="danger-quiet small" onClick={() => onDelete(m)}>
              Delete
            </button>
          )}
        </div>
      </div>
      {running && <DownloadProgress d={d} name={m.name} />}
      {d?.state === "failed" && (
        <p class="error" role="alert" data-testid="download-error">
          The download failed: {d.error}
        </p>
      )}
    </li>
  );
}

// Where model files live, for a student who was given a model file (a memory stick, a download
// elsewhere) rather than downloading it here: the folder, and the file names the program looks for.
function ModelFolder({ names, onLookAgain }: { names: string[]; onLookAgain: () => void }) {
  const { library } = useApp();
  const root = valueOf(library.root.value);
  if (root === undefined) return null;
  const folder = modelsFolderPath(root);
  return (
    <section class="card model-folder" aria-labelledby="model-folder-title">
      <h2 id="model-folder-title">Model files</h2>
      <p>
        Model files live in{" "}
        <code class="path" data-testid="models-folder">
          {folder}
        </code>
      </p>
      <RevealRow class="model-folder-actions" path={folder} folder>
        <button type="button" class="secondary small" onClick={onLookAgain}>
          Look again
        </button>
      </RevealRow>
      {names.length > 0 && (
        <p class="dim">
          Given a model file? Put it into that folder under one of these names, exactly as written, then press Look
          again:{" "}
          {names.map((n, i) => (
            <span key={n}>
              {i > 0 && ", "}
              <code class="file-name">{n}</code>
            </span>
          ))}
          . Other file names are not used.
        </p>
      )}
    </section>
  );
}

export function Models() {
  const app = useApp();
  const { models } = app;
  const deleting = useSignal<WhisperModelInfo | null>(null);
  const deleteBusy = useSignal(false);
  const deleteError = useSignal<string | null>(null);
  const pageError = useSignal<string | null>(null);

  useEffect(() => void models.load(true), [models]);

  const list = models.list.value;
  const catalogue = list.state === "ready" ? list.value : [];
  const inUse = models.inUse();
  const page = catalogue.length > 0 ? modelPageUrl(catalogue[0]) : null;

  const openPage = async () => {
    if (page === null) return;
    pageError.value = null;
    try {
      await models.openPage(page);
    } catch (e) {
      pageError.value = errorText(e);
    }
  };

  const confirmDelete = async () => {
    const m = deleting.value;
    if (m === null) return;
    deleteBusy.value = true;
    deleteError.value = null;
    try {
      await models.remove(m.name);
      deleting.value = null;
    } catch (e) {
      deleteError.value = errorText(e);
    } finally {
      deleteBusy.value = false;
    }
  };

  return (
    <main class="screen models-screen" aria-labelledby="models-title">
      <header class="screen-head">
        <h1 id="models-title">Speech models</h1>
        <p class="dim">
          Local transcription runs one of these Whisper models on this computer. It uses base.en when it is downloaded,
          otherwise another downloaded model.
        </p>
        {page && (
          <p>
            <button type="button" class="link" onClick={() => void openPage()}>
              About these models (opens in your browser)
            </button>
          </p>
        )}
        {pageError.value && (
          <p class="error" role="alert">
            The page could not be opened: {pageError.value}
          </p>
        )}
      </header>
      <ModelFolder names={catalogue.map((m) => m.name)} onLookAgain={() => void models.load(true)} />
      {list.state === "loading" && <Loading>Listing the speech models…</Loading>}
      {list.state === "error" && (
        <Failure text={list.error} onRetry={() => void models.load(true)}>
          The speech models could not be listed
        </Failure>
      )}
      {list.state === "ready" && (
        <>
          {inUse === null && (
            <p class="note">
              No model is downloaded yet. Download one to transcribe on this computer; base.en is a good start.
            </p>
          )}
          <ul class="model-list card">
            {catalogue.map((m) => (
              <ModelRow
                key={m.name}
                m={m}
                inUse={inUse?.name === m.name}
                onDelete={(x) => ((deleting.value = x), (deleteError.value = null))}
              />
            ))}
          </ul>
        </>
      )}
      {deleting.value && (
        <Dialog
          title={`Delete ${deleting.value.name}?`}
          busy={deleteBusy.value}
          onCancel={() => (deleting.value = null)}
          actions={
            <>
              <button
                type="button"
                class="secondary"
                data-autofocus
                disabled={deleteBusy.value}
                onClick={() => (deleting.value = null)}
              >
                Cancel
              </button>
              <button type="button" class="danger" disabled={deleteBusy.value} onClick={() => void confirmDelete()}>
                {deleteBusy.value ? "Deleting…" : "Delete model"}
              </button>
            </>
          }
        >
          <p>
            The model file is removed from this computer (about {deleting.value.size_mb.toLocaleString("en")} MB).
            Transcripts made with it stay. You can download it again later.
          </p>
          {deleteError.value && (
            <p class="error" role="alert">
              {deleteError.value}
            </p>
          )}
        </Dialog>
      )}
    </main>
  );
}
