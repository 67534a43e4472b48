// The one reader of a session's event log (events.jsonl). It takes the log apart once into what
// the window's parts read out of it: the markers, the transcript lines and the slide changes, in
// timeline order; the annotation lines for the slide viewer's replay and the take lines, in file
// order. The program hands the log over as the values of its usable lines (read_events passes
// over a torn or unparsable line); a file read as text goes through `logValues`, which passes
// over them the same way. A value that is not an object, a line without a kind and a kind no part
// reads are passed over too, so a line one part skips is skipped by all.
import type { JsonValue } from "../api";
import { byPosition, obj, position, type Obj } from "../util/event_lines";

export const defaultMarker = "📍";

export type Marker = { timestamp_ms: number; marker: string; note: string };

export type TranscriptLine = { startMs: number; endMs: number; text: string; source: string };

export type SlideChange = { atMs: number; page: number; documentId: string | null };

export type EventLog = {
  // The "marker" lines with a usable position, by position (lines at one position keep their file
  // order). A line without a usable position is not a marker anyone can jump to; a missing emoji
  // or note reads as the program's exports read it.
  markers: Marker[];
  // The "transcript" lines with a usable start and a text, by start. A missing or broken end
  // reads as the start (a line of no length); so does an end before the start. A session
  // transcribed twice holds both sets of lines, which then overlap.
  transcript: TranscriptLine[];
  // The "slide_change" lines with a usable position and page, by position.
  slideChanges: SlideChange[];
  // The "slide_annotation", "slide_annotation_update" and "slide_annotation_delete" lines, in
  // file order: their meaning depends on what came before, which the replay works out.
  annotationLines: Obj[];
  // The recorder's and the import's lines ("recording_start", "recording_resume",
  // "recording_pause", "recording_stop", "audio_import"), in file order.
  takeLines: Obj[];
};

const annotationKinds = new Set(["slide_annotation", "slide_annotation_update", "slide_annotation_delete"]);
export const takeKinds = new Set([
  "recording_start",
  "recording_resume",
  "recording_pause",
  "recording_stop",
  "audio_import",
]);

export function markerOf(e: Obj): Marker | null {
  const ts = position(e.timestamp_ms);
  if (ts === null) return null;
  return {
    timestamp_ms: ts,
    marker: typeof e.marker === "string" && e.marker !== "" ? e.marker : defaultMarker,
    note: typeof e.note === "string" ? e.note : "",
  };
}

export function transcriptLineOf(e: Obj): TranscriptLine | null {
  if (typeof e.text !== "string" || e.text.trim() === "") return null;
  const startMs = position(e.timestamp_ms);
  if (startMs === null) return null;
  const end = position(e.end_ms);
  return {
    startMs,
    endMs: end === null || end < startMs ? startMs : end,
    text: e.text.trim(),
    source: typeof e.source === "string" ? e.source : "",
  };
}

export function slideChangeOf(e: Obj): SlideChange | null {
  const atMs = position(e.timestamp_ms);
  const page = e.slide_page;
  if (atMs === null || typeof page !== "number" || !Number.isInteger(page) || page < 1) return null;
  return { atMs, page, documentId: typeof e.document_id === "string" ? e.document_id : null };
}

type Parts = {
  markers: Marker[];
  transcript: TranscriptLine[];
  slideChanges: SlideChange[];
  annotationLines: Obj[];
  takeLines: Obj[];
};

// Puts each value where the parts read it, in file order.
function takeApart(values: readonly JsonValue[], into: Parts): void {
  for (const v of values) {
    const e = obj(v);
    if (e === null || typeof e.t !== "string") continue;
    if (e.t === "marker") {
      const m = markerOf(e);
      if (m !== null) into.markers.push(m);
    } else if (e.t === "transcript") {
      const l = transcriptLineOf(e);
      if (l !== null) into.transcript.push(l);
    } else if (e.t === "slide_change") {
      const c = slideChangeOf(e);
      if (c !== null) into.slideChanges.push(c);
    } else if (annotationKinds.has(e.t)) {
      into.annotationLines.push(e);
    } else if (takeKinds.has(e.t)) {
      into.takeLines.push(e);
    }
  }
}

const empty = (): Parts => ({ markers: [], transcript: [], slideChanges: [], annotationLines: [], takeLines: [] });

export function readEventLog(values: readonly JsonValue[]): EventLog {
  const p = empty();
  takeApart(values, p);
  return {
    markers: byPosition(p.markers, (m) => m.timestamp_ms),
    transcript: byPosition(p.transcript, (l) => l.startMs),
    slideChanges: byPosition(p.slideChanges, (c) => c.atMs),
    annotationLines: p.annotationLines,
    takeLines: p.takeLines,
  };
}

// `sorted` with `added` (in file order) put in their places: after every item at or before
// their position, as a sort that keeps file order would put them.
function placed<T>(sorted: readonly T[], added: readonly T[], at: (t: T) => number): T[] {
  const out = [...sorted];
  for (const a of added) {
    const ms = at(a);
    let lo = 0;
    let hi = out.length;
    if (hi > 0 && at(out[hi - 1]) <= ms) lo = hi;
    while (lo < hi) {
      const mid = (lo + hi) >> 1;
      if (at(out[mid]) <= ms) lo = mid + 1;
      else hi = mid;
    }
    out.splice(lo, 0, a);
  }
  return out;
}

// The log read from its values and `more` values after them: what readEventLog gives for both
// together, without taking the first ones apart again. A part that gains nothing stays the same
// array, so whatever is made of it is not made again: a marker set during a long lecture touches
// the markers, not the transcript.
export function extendEventLog(log: EventLog, more: readonly JsonValue[]): EventLog {
  const p = empty();
  takeApart(more, p);
  return {
    markers: p.markers.length === 0 ? log.markers : placed(log.markers, p.markers, (m) => m.timestamp_ms),
    transcript: p.transcript.length === 0 ? log.transcript : placed(log.transcript, p.transcript, (l) => l.startMs),
    slideChanges:
      p.slideChanges.length === 0 ? log.slideChanges : placed(log.slideChanges, p.slideChanges, (c) => c.atMs),
    annotationLines:
      p.annotationLines.length === 0 ? log.annotationLines : [...log.annotationLines, ...p.annotationLines],
    takeLines: p.takeLines.length === 0 ? log.takeLines : [...log.takeLines, ...p.takeLines],
  };
}

// The values of a log's lines, read from the file's text: a blank line, a line that does not
// parse (the torn last line of a log still being written, above all) is passed over.
export function logValues(text: string): JsonValue[] {
  const out: JsonValue[] = [];
  for (const raw of text.split("\n")) {
    const l = raw.trim();
    if (l === "") continue;
    try {
      out.push(JSON.parse(l) as JsonValue);
    } catch {
      // Passed over, as every reader of the log passes over it.
    }
  }
  return out;
}
