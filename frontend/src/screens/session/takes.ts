// The takes of a session as the live panel tells them: whether the last take ended without Stop,
// and how a started take compares with the audio that was there before (the earlier takes the
// recorder and the import moved aside are listed by state/takes.ts).
import type { RecordingState } from "../../api";
import type { EventLog } from "../../state/event_log";
import type { ArchivedTake } from "../../state/takes";

// True when the event log's last take was begun (or resumed, or paused) and never stopped: the
// program was closed or ended during it. An import after it replaced that take.
export function endedWithoutStop(log: Pick<EventLog, "takeLines">): boolean {
  const last = log.takeLines.at(-1)?.t;
  return last !== undefined && last !== "recording_stop" && last !== "audio_import";
}

export type Format = { sample_rate: number; channels: number };

// "44.1 kHz mono", "48 kHz stereo"; empty when the format is not known.
export function formatName(f: Format): string {
  if (f.sample_rate === 0 || f.channels === 0) return "";
  const rate = `${(f.sample_rate / 1000).toLocaleString("en", { maximumFractionDigits: 1 })} kHz`;
  const ch = f.channels === 1 ? "mono" : f.channels === 2 ? "stereo" : `${f.channels} channels`;
  return `${rate} ${ch}`;
}

// Whether a start asked to continue the audio that was there went on with it: the recorder
// continues only a file of the microphone's own format and otherwise starts a new take.
export function continued(before: Format & { duration_ms: number }, started: RecordingState): boolean {
  return (
    before.sample_rate === started.sample_rate &&
    before.channels === started.channels &&
    started.elapsed_ms >= before.duration_ms
  );
}

// The name the start moved the earlier audio to: the archive that was not there before it.
export function newArchive(before: readonly ArchivedTake[], after: readonly ArchivedTake[]): string | null {
  const had = new Set(before.map((t) => t.name));
  const fresh = after.filter((t) => !had.has(t.name));
  return fresh.length > 0 ? fresh[fresh.length - 1].name : null;
}
