// The panel's head: where the recording stands (the running take's clock, or the length of the
// audio there is) and its state in words, with the format it is recorded in.
import type { RecordingState } from "../../../api";
import { TakeClock } from "../../../components/TakeClock";
import { useApp } from "../../../state/app";
import { valueOf } from "../../../state/loadable";
import { formatDuration } from "../../../util/format";
import type { TakeActions } from "./take_actions";
import type { TakeFacts } from "./take_facts";

function format(s: Pick<RecordingState, "sample_rate" | "channels">): string {
  if (s.sample_rate === 0) return "";
  const rate = `${(s.sample_rate / 1000).toLocaleString("en", { maximumFractionDigits: 1 })} kHz`;
  const ch = s.channels === 1 ? "mono" : s.channels === 2 ? "stereo" : `${s.channels} channels`;
  return `${rate} · ${ch}`;
}

export function TakeStatus({ actions, facts }: { actions: TakeActions; facts: TakeFacts }) {
  const { recorder, session } = useApp();
  const { mine, paused, unsaved } = facts;
  const state = recorder.state.value;
  const audio = valueOf(session.audio.value);
  const timerMs = actions.stoppedMs.value ?? (audio?.exists ? audio.duration_ms : 0);
  const stateText = mine
    ? unsaved
      ? "Not saving"
      : paused
        ? "Paused"
        : "Recording"
    : audio?.exists
      ? "Recorded"
      : "Not recorded yet";
  const detail = mine && state ? format(state) : audio?.exists ? format(audio) : "";
  return (
    <div class="timer-block">
      <div class="timer" role="timer" aria-label="Position on the recording" data-testid="timer">
        {mine ? <TakeClock /> : formatDuration(timerMs)}
      </div>
      <div class="rec-state">
        <span class="rec-dot" aria-hidden="true" />
        <span data-testid="rec-state">{stateText}</span>
        {detail && <span class="dim"> · {detail}</span>}
      </div>
    </div>
  );
}
