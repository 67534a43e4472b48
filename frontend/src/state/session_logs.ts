// What the window keeps of the sessions' event logs as read from disk: the passages each gives
// the index (for telling whether the index is behind) and the notes typed with its markers (for
// the search, since the index does not hold them), both from one read.
//
// A log is known by its size. The page sees no other identity of a file (no modification time,
// no inode), but the size costs one byte asked of the asset scheme, and a log only ever grows by
// appending, so every line written changes it. A log is read again only when its size changed;
// a look over hundreds of sessions reads only what changed since the last look.
import type { JsonValue, SessionMeta } from "../api";
import { obj, position } from "../util/event_lines";
import { defaultMarker, logValues } from "./event_log";
import { countChunksOf, filled } from "./index_freshness";
import { indexWords } from "./note_query";

// A marker's note: where it was set, its symbol, its text and the text's words as the index
// would keep them.
export type TypedNote = { atMs: number; marker: string; note: string; words: string[] };

export type LogSummary = { chunks: number; notes: TypedNote[] };

// The markers of a log with a note that is not blank, in file order; a marker without a usable
// position is no moment anyone can go to.
export function typedNotesOf(values: readonly JsonValue[]): TypedNote[] {
  const out: TypedNote[] = [];
  for (const v of values) {
    const e = obj(v);
    if (e === null || e.t !== "marker" || !filled(e.note)) continue;
    const atMs = position(e.timestamp_ms);
    if (atMs === null) continue;
    out.push(
      typedNote(atMs, own(typeof e.marker === "string" && e.marker !== "" ? e.marker : defaultMarker), own(e.note)),
    );
  }
  return out;
}

// A copy of a string taken out of a log's text. The engine may keep a piece of a string as a
// view into the whole, so a note kept from a log read whole would keep that whole log in memory,
// hundreds of them over a library.
function own(s: string): string {
  return JSON.parse(JSON.stringify(s)) as string;
}

export function typedNote(atMs: number, marker: string, note: string): TypedNote {
  return { atMs, marker, note, words: indexWords(note) };
}

export function summarizeLog(text: string): LogSummary {
  const values = logValues(text);
  return { chunks: countChunksOf(values), notes: typedNotesOf(values) };
}

// How the logs reach the page.
export interface LogFiles {
  // The log's path, or null while the data root is not known.
  path(m: SessionMeta): string | null;
  // The file's size in bytes; null when there is no such file. (Optional: without it every
  // look reads the file whole.)
  size?(path: string): Promise<number | null>;
  // The whole text; null when the file is missing or cannot be read.
  text(path: string): Promise<string | null>;
}

type Entry = { size: number | undefined; summary: LogSummary | null; look: number };

export class SessionLogs {
  private readonly entries = new Map<string, Entry>();
  private readonly reading = new Map<string, Promise<LogSummary | null>>();
  private look = 0;

  constructor(private readonly files: LogFiles) {}

  // Starts a look over the sessions: within it, each log is asked for its size once, however
  // many parts of the window want it.
  newLook(): void {
    this.look++;
  }

  // The log's summary as it is now; null when there is no log or it cannot be read. `inLook`:
  // a log already measured in the current look is taken as it was then.
  summary(m: SessionMeta, inLook = false): Promise<LogSummary | null> {
    const path = this.files.path(m);
    if (path === null) return Promise.resolve(null);
    const known = this.entries.get(path);
    if (inLook && known !== undefined && known.look === this.look) return Promise.resolve(known.summary);
    // Two parts asking at once share one measurement and one read.
    let p = this.reading.get(path);
    if (p === undefined) {
      p = this.measure(path).finally(() => this.reading.delete(path));
      this.reading.set(path, p);
    }
    return p;
  }

  // The summary last read, without looking at the file.
  known(m: SessionMeta): LogSummary | null {
    const path = this.files.path(m);
    return path === null ? null : (this.entries.get(path)?.summary ?? null);
  }

  // Forgets the logs of sessions no longer listed.
  keepOnly(sessions: readonly SessionMeta[]): void {
    const keep = new Set(sessions.map((m) => this.files.path(m)));
    for (const path of this.entries.keys()) if (!keep.has(path)) this.entries.delete(path);
  }

  private async measure(path: string): Promise<LogSummary | null> {
    const look = this.look;
    let size: number | null | undefined;
    try {
      size = this.files.size === undefined ? undefined : await this.files.size(path);
    } catch {
      size = undefined;
    }
    if (size === null) {
      this.entries.set(path, { size: undefined, summary: null, look });
      return null;
    }
    const known = this.entries.get(path);
    if (size !== undefined && known !== undefined && known.size === size) {
      known.look = look;
      return known.summary;
    }
    const text = await this.files.text(path).catch(() => null);
    const summary = text === null ? null : summarizeLog(text);
    // A size that could not be read is no identity: the next look reads the file again.
    this.entries.set(path, { size: text === null ? undefined : size, summary, look });
    return summary;
  }
}
