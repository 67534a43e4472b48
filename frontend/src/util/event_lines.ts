// How the readers of a session's event log take a line apart: which values are objects, which
// numbers are places on the recording, and the order of lines by place. Every reader uses the same
// rules, so a line one part of the window skips is skipped by the others too.
import type { JsonValue } from "../api";

export type Obj = { [key: string]: JsonValue };

export function obj(v: JsonValue | undefined): Obj | null {
  return v !== null && v !== undefined && typeof v === "object" && !Array.isArray(v) ? v : null;
}

// A position on the recording timeline: a finite, non-negative number.
export function position(v: JsonValue | undefined): number | null {
  return typeof v === "number" && Number.isFinite(v) && v >= 0 ? v : null;
}

// Sorts by position; entries at one position keep their order in the log. A log is written as
// the lecture goes, so its lines are nearly always in order already: then they are taken as
// they are, without sorting a long lecture's lines again.
export function byPosition<T>(items: T[], at: (t: T) => number): T[] {
  let sorted = true;
  for (let i = 1; i < items.length && sorted; i++) sorted = at(items[i - 1]) <= at(items[i]);
  if (sorted) return items;
  return items
    .map((t, i) => [t, i] as const)
    .sort((a, b) => at(a[0]) - at(b[0]) || a[1] - b[1])
    .map(([t]) => t);
}
