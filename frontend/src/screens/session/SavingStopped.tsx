// A take that stopped being saved while it ran (the disk filled up, a size limit, the microphone
// went away): said on the live panel of its session, with why and up to when the audio is kept,
// until the student sets it aside or records again. The recorder has stopped the take already.
import { useEffect } from "preact/hooks";
import type { SessionMeta } from "../../api";
import { useApp } from "../../state/app";
import { stoppedSavingText, type UnsavedTake } from "../../state/recorder";

function nextStep(n: UnsavedTake): string | null {
  if (n.reason === "disk_full") return "Free some space on the disk, then press Record to go on with this recording.";
  if (n.reason === "device_gone")
    return "Connect the microphone again, then press Record to go on with this recording.";
  return null;
}

export function SavingStoppedNotice({ meta }: { meta: SessionMeta }) {
  const { recorder, session, library } = useApp();
  const n = recorder.stoppedSaving.value;
  const here =
    n !== null && (n.take === null || (n.take.course === meta.course && n.take.session_id === meta.session_id));
  const ended = here && !recorder.active.value;
  // Once the take has been stopped, the clock and the file's length come from the file again.
  useEffect(() => {
    if (!ended) return;
    library.forgetAudioLength(meta.course, meta.session_id);
    void session.loadAudio();
  }, [ended, n, library, session, meta.course, meta.session_id]);
  if (!here) return null;
  const step = nextStep(n);
  return (
    <div class="error saving-stopped" role="alert" data-testid="saving-stopped">
      <p>
        <strong>{stoppedSavingText(n)}</strong>
        {step && ` ${step}`}
      </p>
      <p class="dim small">{n.text}</p>
      <button type="button" class="secondary small" onClick={() => recorder.dismissStoppedSaving()}>
        Dismiss
      </button>
    </div>
  );
}
