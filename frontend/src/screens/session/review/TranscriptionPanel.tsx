// Getting a transcript: the back end (local with the model it will use, or the cloud, which
// needs a sign-in), start and stop, the job's progress with an estimate of the time left, and how
// it ended. The job belongs to the window, so its progress is here again after a visit elsewhere.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import type { Backend, SessionMeta } from "../../../api";
import { Dialog } from "../../../components/Dialog";
import { ProgressBar, useClock } from "../../../components/ProgressBar";
import { useApp } from "../../../state/app";
import { sessionTitle } from "../../../state/library";
import { valueOf } from "../../../state/loadable";
import { fraction, leftText } from "../../../state/progress";
import { routeHash } from "../../../state/router";
import { errorText, formatDuration } from "../../../util/format";
import { isTake } from "../position";

type Choice = "local" | "cloud";

const backendOf = (c: Choice, provider: Backend): Backend => (c === "local" ? "whisper" : provider === "openai" ? "openai" : "deepgram");

function JobProgress() {
  const { transcription } = useApp();
  const p = transcription.progress.value;
  const now = useClock();
  const total = p?.total_ms ?? 0;
  const done = p?.current_ms ?? 0;
  const text =
    p === null ? "Preparing the audio…" : `${formatDuration(done)} of ${formatDuration(total)} transcribed · ${leftText(transcription.tracker.leftMs(total, now))}`;
  return <ProgressBar fraction={p === null ? null : fraction(done, total)} label="Transcription progress" text={text} />;
}

export function TranscriptionPanel({ meta }: { meta: SessionMeta }) {
  const app = useApp();
  const { transcription, models, session, services } = app;
  const choice = useSignal<Choice | null>(null);
  const provider = useSignal<Backend>("whisper");
  const error = useSignal<string | null>(null);
  const busy = useSignal(false);
  const confirm = useSignal(false);

  useEffect(() => {
    void transcription.check();
    void models.load();
    app.api.getTranscriptionSettings().then(
      (s) => {
        provider.value = s.provider;
        choice.value ??= s.provider === "whisper" ? "local" : "cloud";
      },
      () => {
        choice.value ??= "local";
      },
    );
  }, []);

  const running = transcription.backend.value !== null;
  const here = transcription.writesInto(meta.course, meta.session_id);
  const jobSession = transcription.session.value;
  const audio = valueOf(session.audio.value);
  const hasAudio = audio?.exists === true;
  const recordingHere = app.recorder.active.value && isTake(app, meta.course, meta.session_id);
  const existing = session.transcript.value.length;
  const list = models.list.value;
  const model = models.inUse();
  const picked = choice.value ?? "local";
  const cloudBlocked = !services.signIn.available;

  const start = async () => {
    confirm.value = false;
    error.value = null;
    busy.value = true;
    try {
      const backend = backendOf(picked, provider.value);
      const clerkToken = picked === "cloud" ? ((await services.signIn.token()) ?? undefined) : undefined;
      await transcription.start(backend, meta, { clerkToken });
    } catch (e) {
      error.value = errorText(e);
    } finally {
      busy.value = false;
    }
  };

  const stop = async () => {
    error.value = null;
    try {
      await transcription.stop();
    } catch (e) {
      error.value = errorText(e);
    }
  };

  const outcome = here && !running && transcription.linesRead.value ? transcription.outcome.value : null;
  const p = transcription.progress.value;

  let blocked: string | null = null;
  if (!hasAudio) blocked = "Record or import audio first: there is nothing to transcribe yet.";
  else if (recordingHere) blocked = "Stop the recording before transcribing it.";
  else if (picked === "cloud" && cloudBlocked) blocked = services.signIn.reason;

  return (
    <section class="transcription card" aria-labelledby="transcription-title">
      <h2 id="transcription-title">Transcription</h2>

      {running && here && (
        <div class="job" data-testid="transcription-job">
          <JobProgress />
          <div class="job-actions">
            <button type="button" class="danger" onClick={() => void stop()} disabled={transcription.stopping.value}>
              {transcription.stopping.value ? "Stopping…" : "Stop transcription"}
            </button>
            {transcription.stopping.value && <span class="dim">Stopping after the piece of audio under way…</span>}
          </div>
        </div>
      )}

      {running && !here && (
        <p class="note" role="status">
          A transcription of{" "}
          {jobSession ? (
            <a href={routeHash({ name: "session", course: jobSession.course, sessionId: jobSession.session_id })}>“{sessionTitle(jobSession)}”</a>
          ) : (
            "another session"
          )}{" "}
          is running. One transcription runs at a time.
        </p>
      )}

      {!running && (
        <>
          <fieldset class="backends">
            <legend>Transcribe with</legend>
            <label class="backend">
              <input type="radio" name="backend" checked={picked === "local"} onChange={() => (choice.value = "local")} />
              <span>
                <strong>This computer</strong> (Whisper, works offline)
                <span class="backend-detail" data-testid="model-in-use">
                  {list.state === "loading" && "Looking for speech models…"}
                  {list.state === "error" && <span class="error">The speech models could not be listed: {list.error}</span>}
                  {list.state === "ready" &&
                    (model ? (
                      <>
                        Uses <code>{model.name}</code>
                      </>
                    ) : (
                      <>
                        No speech model is downloaded yet. <a href={routeHash({ name: "models" })}>Download one on the Models screen</a>.
                      </>
                    ))}
                </span>
              </span>
            </label>
            <label class={`backend${cloudBlocked ? " unavailable" : ""}`}>
              <input type="radio" name="backend" checked={picked === "cloud"} onChange={() => (choice.value = "cloud")} />
              <span>
                <strong>Cloud</strong> (sends the audio to the transcription service)
                {cloudBlocked && <span class="backend-detail">{services.signIn.reason}</span>}
              </span>
            </label>
          </fieldset>
          <div class="job-actions">
            <button type="button" class="primary" disabled={busy.value || blocked !== null} onClick={() => (existing > 0 ? (confirm.value = true) : void start())}>
              {busy.value ? "Starting…" : "Start transcription"}
            </button>
            {blocked && <span class="dim">{blocked}</span>}
          </div>
        </>
      )}

      {error.value && (
        <p class="error" role="alert" data-testid="transcription-error">
          {error.value}
        </p>
      )}
      {outcome === "failed" && (
        <p class="error" role="alert" data-testid="transcription-error">
          The transcription failed: {transcription.error.value}
        </p>
      )}
      {outcome === "done" && (
        <p class="ok" role="status" data-testid="transcription-outcome">
          Transcription finished: {existing} {existing === 1 ? "line" : "lines"} in the transcript.
        </p>
      )}
      {outcome === "stopped" && (
        <p class="note" role="status" data-testid="transcription-outcome">
          Stopped{p ? ` at ${formatDuration(p.current_ms)} of ${formatDuration(p.total_ms)}` : ""}. The lines written so far are kept.
        </p>
      )}
      {outcome === "ended" && (
        <p class="note" role="status" data-testid="transcription-outcome">
          The transcription ended.
        </p>
      )}

      {confirm.value && (
        <Dialog
          title="Transcribe again?"
          onCancel={() => (confirm.value = false)}
          actions={
            <>
              <button type="button" class="secondary" onClick={() => (confirm.value = false)}>
                Cancel
              </button>
              <button type="button" class="primary" data-autofocus onClick={() => void start()}>
                Transcribe again
              </button>
            </>
          }
        >
          <p>
            This session already has {existing} transcript {existing === 1 ? "line" : "lines"}. A new transcription adds its lines next to them; nothing is replaced.
          </p>
        </Dialog>
      )}
    </section>
  );
}
