// Asked before transcribing a session that has transcript lines: a new job's lines come beside
// them, nothing is replaced.
import type { SessionMeta } from "../../../../api";
import { Dialog } from "../../../../components/Dialog";
import { useApp } from "../../../../state/app";
import type { TranscribeActions } from "./transcribe_actions";

export function TranscribeAgain({ meta, actions }: { meta: SessionMeta; actions: TranscribeActions }) {
  const lines = useApp().session.transcript.value.length;
  if (!actions.confirm.value) return null;
  return (
    <Dialog
      title="Transcribe again?"
      onCancel={() => actions.dismissAgain()}
      actions={
        <>
          <button type="button" class="secondary" onClick={() => actions.dismissAgain()}>
            Cancel
          </button>
          <button type="button" class="primary" data-autofocus onClick={() => void actions.start(meta)}>
            Transcribe again
          </button>
        </>
      }
    >
      <p>
        This session already has {lines} transcript {lines === 1 ? "line" : "lines"}. A new transcription adds its lines
        next to them; nothing is replaced.
      </p>
    </Dialog>
  );
}
