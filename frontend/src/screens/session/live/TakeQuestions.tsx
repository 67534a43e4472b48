// The two questions of the live panel, each in the window's one dialog: what to do with the take
// audio.wav already holds when Record is pressed, and whether to stop the running take.
import type { AudioInfo, SessionMeta } from "../../../api";
import { Dialog } from "../../../components/Dialog";
import { formatDuration } from "../../../util/format";
import { formatName } from "../takes";
import type { TakeActions } from "./take_actions";

export function TakeQuestions({ meta, actions }: { meta: SessionMeta; actions: TakeActions }) {
  const a = actions.asking.value;
  if (a?.kind === "take") return <ExistingTakeQuestion meta={meta} actions={actions} existing={a.existing} />;
  if (a?.kind === "stop") return <StopQuestion meta={meta} actions={actions} />;
  return null;
}

function ExistingTakeQuestion({
  meta,
  actions,
  existing,
}: {
  meta: SessionMeta;
  actions: TakeActions;
  existing: AudioInfo;
}) {
  const format = formatName(existing);
  return (
    <Dialog
      title="This session already has a recording"
      onCancel={() => actions.dismissQuestion()}
      actions={
        <>
          <button type="button" class="secondary" onClick={() => actions.dismissQuestion()}>
            Cancel
          </button>
          <button type="button" class="secondary" onClick={() => void actions.start(meta, true, existing)}>
            Start a new take
          </button>
          <button
            type="button"
            class="primary"
            data-autofocus
            onClick={() => void actions.start(meta, false, existing)}
          >
            Continue this recording
          </button>
        </>
      }
    >
      <p>
        audio.wav holds {formatDuration(existing.duration_ms)} of audio. Continue this recording, or start a new take? A
        new take keeps the earlier one as a separate file in the session folder.
      </p>
      <p>
        Continuing works only when the microphone records in the same format as this audio
        {format ? ` (${format})` : ""}; otherwise a new take starts and the earlier audio is kept as a separate file.
      </p>
    </Dialog>
  );
}

function StopQuestion({ meta, actions }: { meta: SessionMeta; actions: TakeActions }) {
  return (
    <Dialog
      title="Stop recording?"
      onCancel={() => actions.dismissQuestion()}
      actions={
        <>
          <button type="button" class="secondary" data-autofocus onClick={() => actions.dismissQuestion()}>
            Keep recording
          </button>
          <button type="button" class="danger" onClick={() => void actions.stop(meta)}>
            Stop recording
          </button>
        </>
      }
    >
      <p>What was recorded so far is saved. You can continue this recording later with Record.</p>
    </Dialog>
  );
}
