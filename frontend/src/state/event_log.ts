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
export const takeKinds = new Set(["recording_start", "recording_resume", "recording_pause", "recording_stop", "audio_import"]);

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

export function readEventLog(values: readonly JsonValue[]): EventLog {
  const markers: Marker[] = [];
  const transcript: TranscriptLine[] = [];
  const slideChanges: SlideChange[] = [];
  const annotationLines: Obj[] = [];
  const takeLines: Obj[] = [];
  for (const v of values) {
    const e = obj(v);
    if (e === null || typeof e.t !== "string") continue;
    if (e.t === "marker") {
      const m = markerOf(e);
      if (m !== null) markers.push(m);
    } else if (e.t === "transcript") {
      const l = transcriptLineOf(e);
      if (l !== null) transcript.push(l);
    } else if (e.t === "slide_change") {
      const c = slideChangeOf(e);
      if (c !== null) slideChanges.push(c);
    } else if (annotationKinds.has(e.t)) {
      annotationLines.push(e);
    } else if (takeKinds.has(e.t)) {
      takeLines.push(e);
    }
  }
  return {
    markers: byPosition(markers, (m) => m.timestamp_ms),
    transcript: byPosition(transcript, (l) => l.startMs),
    slideChanges: byPosition(slideChanges, (c) => c.atMs),
    annotationLines,
    takeLines,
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
