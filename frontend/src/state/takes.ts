// A session's event log split into its takes: one take for each audio file the session has had.
// The recorder's "recording_start" begins a new audio.wav (after moving the old one aside when it
// held sound) and an "audio_import" installs one (naming the old one's archive in
// "archived_previous"); a "recording_resume" after a stop continues the same file, so the same
// take. Every line between two such beginnings happened during the earlier take and belongs to
// it, in file order: its markers, slide changes, notes and the transcript made of its audio.
// A marker or note made while a player held an earlier take names that take's archive under
// "take" (the program's readers pass over a key they do not read), so it joins that take
// wherever the line stands in the log.
//
// The log does not name the archive a recording start moved aside, so the earlier takes are
// matched with the archive files in the session folder: the archives are named by the time they
// were made, so they come in the log's order; an import's archive name pins the order where it
// stands. Where the log and the folder do not agree on how many archives a stretch made (a file
// removed by hand, an archive from elsewhere), that stretch's takes and files are left apart
// rather than guessed: a marker never plays the wrong audio.
import type { JsonValue } from "../api";
import type { DirEntry } from "../api/plugins";
import { archivedTakeName } from "../api/session_layout";
import { byPosition, obj, position } from "../util/event_lines";
import {
  markerOf,
  slideChangeOf,
  transcriptLineOf,
  type Marker,
  type SlideChange,
  type TranscriptLine,
} from "./event_log";

// The key of a marker or note line that names the earlier take it was made in.
export const takeKey = "take";

export type TakeItems = {
  // By position, as the session's log reader orders them.
  markers: Marker[];
  transcript: TranscriptLine[];
  slideChanges: SlideChange[];
  // The annotations first made during the take (their replay runs over the whole log).
  annotationIds: ReadonlySet<string>;
};

export type LogTake = TakeItems & {
  // How the take's audio came to be: recorded, imported, or not said by the log (lines written
  // before its first recording line).
  began: "recording" | "import" | "unknown";
  // The archive its audio was moved to, where the log names it (an import's "archived_previous").
  named: string | null;
};

export type SplitLog = {
  // The takes that ended with their audio moved aside, oldest first.
  closed: LogTake[];
  // The take of the current audio.wav.
  current: LogTake;
  // Markers and notes made while a player held an earlier take, by the archive they name.
  pinned: ReadonlyMap<string, { markers: Marker[]; annotationIds: Set<string> }>;
};

export type EarlierTake = TakeItems & {
  // The archive file in the session folder that holds the take's audio; null when no file could
  // be told to be this take's.
  archive: string | null;
  // False for an archive file the log says nothing about.
  inLog: boolean;
};

type Building = {
  began: LogTake["began"];
  markers: Marker[];
  transcript: TranscriptLine[];
  slideChanges: SlideChange[];
  annotationIds: Set<string>;
  // The recorder's last line in this take and the furthest position any of them reached.
  lastRecorder: string | null;
  furthestMs: number;
};

const fresh = (began: LogTake["began"]): Building => ({
  began,
  markers: [],
  transcript: [],
  slideChanges: [],
  annotationIds: new Set(),
  lastRecorder: null,
  furthestMs: 0,
});

// Whether the take's audio.wav held sound when the next one began, so that the recorder moved it
// aside (it overwrites a file without samples). An import always writes some; a recording did
// unless it was stopped at 0:00; one that never came to its stop (the program ended during it)
// had been writing. A transcript needs audio, whatever the recorder's lines say.
function heldSound(b: Building): boolean {
  if (b.transcript.length > 0 || b.began === "import") return true;
  if (b.began !== "recording") return false;
  return b.furthestMs > 0 || b.lastRecorder !== "recording_stop";
}

function finish(b: Building, named: string | null): LogTake {
  return {
    began: b.began,
    named,
    markers: byPosition(b.markers, (m) => m.timestamp_ms),
    transcript: byPosition(b.transcript, (l) => l.startMs),
    slideChanges: byPosition(b.slideChanges, (c) => c.atMs),
    annotationIds: b.annotationIds,
  };
}

const pinnedTo = (e: { [k: string]: JsonValue }): string | null => {
  const v = e[takeKey];
  return typeof v === "string" && v !== "" ? v : null;
};

export function splitLog(values: readonly JsonValue[]): SplitLog {
  const closed: LogTake[] = [];
  const pinned = new Map<string, { markers: Marker[]; annotationIds: Set<string> }>();
  const pin = (name: string) => {
    let p = pinned.get(name);
    if (p === undefined) pinned.set(name, (p = { markers: [], annotationIds: new Set() }));
    return p;
  };
  const seen = new Set<string>();
  let cur = fresh("unknown");
  // A new audio file begins: the take so far ends if its audio was moved aside; a take that left
  // no sound was overwritten, and its lines stay with the take that took its place.
  const begin = (began: LogTake["began"], archived: string | null | undefined) => {
    const moved = archived === undefined ? heldSound(cur) : archived !== null;
    if (moved) {
      closed.push(finish(cur, archived ?? null));
      cur = fresh(began);
    } else {
      cur.began = began;
      cur.lastRecorder = null;
      cur.furthestMs = 0;
    }
  };
  for (const v of values) {
    const e = obj(v);
    if (e === null || typeof e.t !== "string") continue;
    switch (e.t) {
      case "recording_start":
        begin("recording", undefined);
        cur.lastRecorder = e.t;
        break;
      case "audio_import": {
        const a = e.archived_previous;
        begin("import", typeof a === "string" && a !== "" ? a : null);
        break;
      }
      case "recording_resume":
      case "recording_pause":
      case "recording_stop":
        if (cur.began === "unknown") cur.began = "recording";
        cur.lastRecorder = e.t;
        cur.furthestMs = Math.max(cur.furthestMs, position(e.timestamp_ms) ?? 0);
        break;
      case "marker": {
        const m = markerOf(e);
        if (m === null) break;
        const to = pinnedTo(e);
        (to === null ? cur.markers : pin(to).markers).push(m);
        break;
      }
      case "transcript": {
        const l = transcriptLineOf(e);
        if (l !== null) cur.transcript.push(l);
        break;
      }
      case "slide_change": {
        const c = slideChangeOf(e);
        if (c !== null) cur.slideChanges.push(c);
        break;
      }
      case "slide_annotation": {
        // A re-creation keeps the annotation where it was first made.
        const id = e.annotation_id;
        if (typeof id !== "string" || id === "" || seen.has(id)) break;
        seen.add(id);
        const to = pinnedTo(e);
        (to === null ? cur.annotationIds : pin(to).annotationIds).add(id);
        break;
      }
    }
  }
  for (const p of pinned.values()) p.markers = byPosition(p.markers, (m) => m.timestamp_ms);
  return { closed, current: finish(cur, null), pinned };
}

// The earlier takes with their archive files (`archives`: the archive names in the session
// folder, oldest first), in the order they were made; archive files the log says nothing about
// come in among them by their names.
export function earlierTakes(split: SplitLog, archives: readonly string[]): EarlierTake[] {
  const fileOf = new Map<LogTake, number>();
  const at = new Map(archives.map((n, i) => [n, i]));
  // The stretch of takes since the last one whose archive is known, and the file index after it.
  let run: LogTake[] = [];
  let after = -1;
  const settle = (until: number) => {
    if (run.length === until - after - 1) run.forEach((t, i) => fileOf.set(t, after + 1 + i));
    run = [];
  };
  for (const t of split.closed) {
    const i = t.named === null ? undefined : at.get(t.named);
    if (t.named === null) run.push(t);
    else if (i !== undefined && i > after) {
      settle(i);
      fileOf.set(t, i);
      after = i;
    }
    // A named archive that is gone, or out of the folder's order, has no file; the stretch
    // around it goes on.
  }
  settle(archives.length);

  const used = new Set(fileOf.values());
  const keyed: { key: number; take: EarlierTake }[] = [];
  let last = -1;
  split.closed.forEach((t, n) => {
    const i = fileOf.get(t);
    if (i !== undefined) last = i;
    const archive = i !== undefined ? archives[i] : null;
    // A take without a file sits after the last file before it, in the log's order.
    keyed.push({
      key: i ?? last + (n + 1) / (split.closed.length + 2),
      take: { ...withPinned(t, archive, split), archive, inLog: true },
    });
  });
  archives.forEach((name, i) => {
    if (!used.has(i)) keyed.push({ key: i, take: { ...withPinned(empty, name, split), archive: name, inLog: false } });
  });
  // Markers made in a take whose file has gone since are still the student's: they stay listed
  // under the name they were made with.
  for (const name of split.pinned.keys()) {
    if (!at.has(name))
      keyed.push({ key: archives.length, take: { ...withPinned(empty, name, split), archive: name, inLog: false } });
  }
  return keyed.sort((a, b) => a.key - b.key).map((k) => k.take);
}

const empty: TakeItems = { markers: [], transcript: [], slideChanges: [], annotationIds: new Set() };

function withPinned(t: TakeItems, archive: string | null, split: SplitLog): TakeItems {
  const p = archive === null ? undefined : split.pinned.get(archive);
  if (p === undefined)
    return {
      markers: t.markers,
      transcript: t.transcript,
      slideChanges: t.slideChanges,
      annotationIds: t.annotationIds,
    };
  return {
    markers: byPosition([...t.markers, ...p.markers], (m) => m.timestamp_ms),
    transcript: t.transcript,
    slideChanges: t.slideChanges,
    annotationIds: new Set([...t.annotationIds, ...p.annotationIds]),
  };
}

// An audio file the recorder or the import moved aside (audio_YYYYMMDD_HHMMSS.wav, with _2, _3 ...
// when two fell in one second).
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
  return out
    .sort((a, b) => (a.takenAt < b.takenAt ? -1 : a.takenAt > b.takenAt ? 1 : a.n - b.n))
    .map(({ name, takenAt }) => ({ name, takenAt }));
}
