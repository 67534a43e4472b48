// What the review half of a session makes of its event log (as state/event_log.ts reads it):
// which transcript line is being played, the slide that was shown at a position, and the
// timeline's lanes (slide changes, markers, annotations, transcript coverage).
import { byPosition } from "../util/event_lines";
import type { Marker, SlideChange, TranscriptLine } from "./event_log";

// How many of `items` (sorted by position) are at or before `ms`.
function countUpTo<T>(items: readonly T[], at: (t: T) => number, ms: number): number {
  let lo = 0;
  let hi = items.length;
  while (lo < hi) {
    const mid = (lo + hi) >> 1;
    if (at(items[mid]) <= ms) lo = mid + 1;
    else hi = mid;
  }
  return lo;
}

// Which line the position is in. `index` is the line being played: among the lines whose span
// holds the position, the one that started last (so a short line inside a long one wins while it
// lasts, and the long one comes back after it); -1 in a gap or before the first line. `anchor` is
// where a reader following along should be: the playing line, or in a gap the last line that
// started before the position; -1 before the first line.
export type LineAt = { index: number; anchor: number };

export class TranscriptFollower {
  // The furthest end among lines 0..i, so the search back from a start can stop early.
  private readonly reach: number[];

  constructor(readonly lines: readonly TranscriptLine[]) {
    let far = -Infinity;
    this.reach = lines.map((l) => (far = Math.max(far, l.endMs)));
  }

  at(ms: number): LineAt {
    const lines = this.lines;
    // The last line that started at or before the position.
    const anchor = countUpTo(lines, (l) => l.startMs, ms) - 1;
    for (let i = anchor; i >= 0 && this.reach[i] > ms; i--) {
      if (lines[i].endMs > ms) return { index: i, anchor: i };
    }
    return { index: -1, anchor };
  }
}

// The slide that was on screen at `ms`: the last change at or before it (of several at one
// position, the last written). Null before the first change and when there is none: then the
// viewer stays where the student put it.
export function slideAt(changes: readonly SlideChange[], ms: number): SlideChange | null {
  const n = countUpTo(changes, (c) => c.atMs, ms);
  return n === 0 ? null : changes[n - 1];
}

export type AnnotationItem = { atMs: number; id: string; kind: string; page: number; text: string };

export type Span = { fromMs: number; toMs: number };

// The stretches of the recording that some transcript line covers, merged where lines touch or
// overlap.
export function coverage(lines: readonly TranscriptLine[]): Span[] {
  const out: Span[] = [];
  for (const l of byPosition([...lines], (x) => x.startMs)) {
    const last = out.at(-1);
    if (last !== undefined && l.startMs <= last.toMs) last.toMs = Math.max(last.toMs, l.endMs);
    else out.push({ fromMs: l.startMs, toMs: l.endMs });
  }
  return out;
}

export type Lanes = {
  slides: SlideChange[];
  markers: Marker[];
  annotations: AnnotationItem[];
  coverage: Span[];
  // The last position any item reaches: the timeline is at least this long.
  endMs: number;
};

// The lanes from the session's lines as its readers have parsed them.
export function timelineLanes(parts: {
  slides: SlideChange[];
  markers: Marker[];
  annotations: AnnotationItem[];
  transcript: readonly TranscriptLine[];
}): Lanes {
  const { slides, markers, annotations } = parts;
  const spans = coverage(parts.transcript);
  let endMs = 0;
  for (const ms of [slides.at(-1)?.atMs, markers.at(-1)?.timestamp_ms, annotations.at(-1)?.atMs, spans.at(-1)?.toMs]) {
    if (ms !== undefined && ms > endMs) endMs = ms;
  }
  return { slides, markers, annotations, coverage: spans, endMs };
}
