// Before a job: the back end to transcribe with (this computer with the model it will use, or
// the cloud and why it cannot start here), and Start with what stands in its way.
import type { SessionMeta } from "../../../../api";
import { useApp } from "../../../../state/app";
import { valueOf } from "../../../../state/loadable";
import { routeHash } from "../../../../state/router";
import { isTake } from "../../position";
import type { TranscribeActions } from "./transcribe_actions";

export function BackendChoice({ actions }: { actions: TranscribeActions }) {
  const { models, transcription } = useApp();
  const list = models.list.value;
  const model = models.inUse();
  const picked = actions.picked;
  const cloudBlocked = transcription.cloudBlocked;
  return (
    <fieldset class="backends">
      <legend>Transcribe with</legend>
      <label class="backend">
        <input type="radio" name="backend" checked={picked === "local"} onChange={() => actions.choose("local")} />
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
                  No speech model is downloaded yet.{" "}
                  <a href={routeHash({ name: "models" })}>Download one on the Models screen</a>.
                </>
              ))}
          </span>
        </span>
      </label>
      <label class={`backend${cloudBlocked !== null ? " unavailable" : ""}`}>
        <input type="radio" name="backend" checked={picked === "cloud"} onChange={() => actions.choose("cloud")} />
        <span>
          <strong>Cloud</strong> (sends the audio to the transcription service)
          {cloudBlocked !== null && <span class="backend-detail">{cloudBlocked}</span>}
        </span>
      </label>
    </fieldset>
  );
}

// Why no job can start now, or null.
function blockedText(app: ReturnType<typeof useApp>, meta: SessionMeta, actions: TranscribeActions): string | null {
  const audio = valueOf(app.session.audio.value);
  if (audio?.exists !== true) return "Record or import audio first: there is nothing to transcribe yet.";
  if (app.recorder.active.value && isTake(app, meta.course, meta.session_id))
    return "Stop the recording before transcribing it.";
  if (actions.picked === "cloud") return app.transcription.cloudBlocked;
  return null;
}

export function StartJob({ meta, actions }: { meta: SessionMeta; actions: TranscribeActions }) {
  const app = useApp();
  const blocked = blockedText(app, meta, actions);
  const existing = app.session.transcript.value.length;
  const busy = actions.busy.value;
  return (
    <div class="job-actions">
      <button
        type="button"
        class="primary"
        disabled={busy || blocked !== null}
        onClick={() => (existing > 0 ? actions.askAgain() : void actions.start(meta))}
      >
        {busy ? "Starting…" : "Start transcription"}
      </button>
      {blocked && <span class="dim">{blocked}</span>}
    </div>
  );
}
