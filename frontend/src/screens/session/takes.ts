// The takes of a session as the student needs to know them: the earlier ones the recorder and
// the import moved aside (audio_YYYYMMDD_HHMMSS.wav, with _2, _3 ... when two fell in one second),
// whether the last take ended without Stop, and how a started take compares with the audio that
// was there before.
import type { RecordingState } from "../../api";
import type { DirEntry } from "../../api/plugins";
import { archivedTakeName } from "../../api/session_layout";
import type { EventLog } from "../../state/event_log";

export type ArchivedTake = { name: string; takenAt: string };

// The archived takes among a session folder's entries, oldest first; `takenAt` reads as the local
// date and time the take was moved aside ("2024-03-07 09:00:00").
export function archivedTakes(entries: readonly DirEntry[]): ArchivedTake[] {
  const out: (ArchivedTake & { n: number })[] = [];
  for (const e of entries) {
    const t = archivedTakeName(e.name);
    if (t === null || !e.isFile) continue;
    out.push({ name: e.name, ...t });
  }
  return out.sort((a, b) => (a.takenAt < b.takenAt ? -1 : a.takenAt > b.takenAt ? 1 : a.n - b.n)).map(({ name, takenAt }) => ({ name, takenAt }));
}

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
  return before.sample_rate === started.sample_rate && before.channels === started.channels && started.elapsed_ms >= before.duration_ms;
}

// The name the start moved the earlier audio to: the archive that was not there before it.
export function newArchive(before: readonly ArchivedTake[], after: readonly ArchivedTake[]): string | null {
  const had = new Set(before.map((t) => t.name));
  const fresh = after.filter((t) => !had.has(t.name));
  return fresh.length > 0 ? fresh[fresh.length - 1].name : null;
}
