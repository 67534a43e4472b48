// Whether the search index on disk still holds what the sessions' files hold, also after another
// program changed them. The page cannot see modification times, so it compares what the last
// build recorded in `.index/manifest.json` for each session (its course, whether it had an event
// log, which documents had a text sidecar, how many passages it gave) with what the same files
// give now, counted by the build's own rules: a note added, edited away, a transcript written,
// a deck's text extracted, a session added or deleted elsewhere each show as a difference.
import type { JsonValue, SessionMeta } from "../api";
import { eventsFileName, plainFileName, textSidecarPath } from "../api/session_layout";
import { obj } from "../util/event_lines";
import { logValues } from "./event_log";

export type ManifestSession = { course: string; hasEvents: boolean; docs: Set<string>; chunks: number };

// The sessions of a manifest by folder name, or null when the text is not a manifest this window
// can read (then nothing is concluded from it).
export function parseManifest(text: string): Map<string, ManifestSession> | null {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return null;
  }
  if (v === null || typeof v !== "object" || Array.isArray(v)) return null;
  const sessions = (v as { sessions?: unknown }).sessions;
  if (sessions === null || typeof sessions !== "object" || Array.isArray(sessions)) return null;
  const out = new Map<string, ManifestSession>();
  for (const [key, e] of Object.entries(sessions as Record<string, unknown>)) {
    if (e === null || typeof e !== "object") return null;
    const r = e as { course?: unknown; events_mtime?: unknown; docs_mtime?: unknown; chunk_count?: unknown };
    if (typeof r.course !== "string" || typeof r.chunk_count !== "number") return null;
    const docs = r.docs_mtime !== null && typeof r.docs_mtime === "object" ? Object.keys(r.docs_mtime as object) : [];
    out.set(key, {
      course: r.course,
      hasEvents: r.events_mtime !== null && r.events_mtime !== undefined,
      docs: new Set(docs),
      chunks: r.chunk_count,
    });
  }
  return out;
}

// Unicode White_Space, as the build trims (JavaScript's trim() differs at U+0085 and U+FEFF). Tab
// to carriage return are white space here on purpose.
const whiteSpace =
  // eslint-disable-next-line no-control-regex
  /^[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+|[\u0009-\u000d\u0020\u0085\u00a0\u1680\u2000-\u200a\u2028\u2029\u202f\u205f\u3000]+$/g;
export const filled = (v: unknown): v is string => typeof v === "string" && v.replace(whiteSpace, "") !== "";

const contentOf = (g: unknown): unknown =>
  g !== null && typeof g === "object" ? (g as { content?: unknown }).content : undefined;

// The passages an event log gives: transcript lines with text, then the annotations alive at its
// end (replayed: a re-creation replaces, an update changes the text, a deletion removes) whose
// kind is indexed and whose text is not empty.
export function countLogChunks(text: string): number {
  return countChunksOf(logValues(text));
}

// The same over the values of the log's lines.
export function countChunksOf(lineValues: readonly JsonValue[]): number {
  const values = lineValues.map(obj).filter((v) => v !== null);
  let n = values.filter((v) => v.t === "transcript" && filled(v.text)).length;
  const alive = new Map<string, { kind: unknown; content: unknown }>();
  for (const v of values) {
    const id = v.annotation_id;
    if (v.t === "slide_annotation") {
      if (typeof id !== "string" || id === "") continue;
      alive.set(id, { kind: v.kind, content: typeof contentOf(v.geometry) === "string" ? contentOf(v.geometry) : "" });
    } else if (v.t === "slide_annotation_update") {
      const a = typeof id === "string" ? alive.get(id) : undefined;
      if (a !== undefined && typeof contentOf(v.geometry) === "string") a.content = contentOf(v.geometry);
    } else if (v.t === "slide_annotation_delete") {
      if (typeof id === "string") alive.delete(id);
    }
  }
  for (const a of alive.values()) if ((a.kind === "highlight" || a.kind === "text") && filled(a.content)) n++;
  return n;
}

// The passages a text sidecar gives: its pages with text.
export function countSidecarChunks(text: string): number {
  let v: unknown;
  try {
    v = JSON.parse(text);
  } catch {
    return 0;
  }
  const pages = v !== null && typeof v === "object" ? (v as { pages?: unknown }).pages : undefined;
  if (!Array.isArray(pages)) return 0;
  return pages.filter((p) => p !== null && typeof p === "object" && filled((p as { text?: unknown }).text)).length;
}

// Counts the passages of a file of a session folder with `count`; null when the file is not
// there (or cannot be read). The window's reader keeps the counts of files it has read and reads
// a file again only when its size changed: event logs grow by appending, so a change shows in the
// size, and a look over hundreds of sessions reads only what changed since the last look.
export type CountInSessionFile = (
  m: SessionMeta,
  name: string,
  count: (text: string) => number,
) => Promise<number | null>;

// The same over a reader of whole files (tests, and the first look at a file).
export function countingWith(read: (m: SessionMeta, name: string) => Promise<string | null>): CountInSessionFile {
  return async (m, name, count) => {
    const text = await read(m, name);
    return text === null ? null : count(text);
  };
}

// What the session's files give now, in the terms of the manifest.
export async function readSessionNow(m: SessionMeta, countIn: CountInSessionFile): Promise<ManifestSession> {
  const log = await countIn(m, eventsFileName, countLogChunks);
  let chunks = log ?? 0;
  const docs = new Set<string>();
  for (const d of m.documents) {
    // The build passes over a PDF name it would not join to the session folder.
    if (!plainFileName(d.pdf_filename)) continue;
    const pages = await countIn(m, textSidecarPath(d.pdf_filename), countSidecarChunks);
    if (pages === null) continue;
    docs.add(d.id);
    chunks += pages;
  }
  return { course: m.course, hasEvents: log !== null, docs, chunks };
}

// One way the index differs from the files: which session, and what a student would call it.
export type Difference = { key: string; why: string };

function sameSet(a: Set<string>, b: Set<string>): boolean {
  return a.size === b.size && [...a].every((x) => b.has(x));
}

// The first difference between the manifest and the sessions' files, or null when the index
// holds what they hold. Sessions are read one after another and the first difference ends the
// look: a rebuild reads them all anyway.
export async function firstDifference(
  manifest: Map<string, ManifestSession>,
  sessions: SessionMeta[],
  read: CountInSessionFile,
  title: (m: SessionMeta) => string,
): Promise<Difference | null> {
  const listed = new Set(sessions.map((m) => m.session_id));
  for (const key of manifest.keys()) {
    if (!listed.has(key)) return { key: `gone:${key}`, why: "A session was deleted since the index was built." };
  }
  for (const m of sessions) {
    const was = manifest.get(m.session_id);
    if (was === undefined) return { key: `new:${m.session_id}`, why: `“${title(m)}” is not in the index yet.` };
    if (was.course !== m.course) return { key: `moved:${m.session_id}`, why: `“${title(m)}” moved to another course.` };
  }
  for (const m of sessions) {
    const was = manifest.get(m.session_id)!;
    const now = await readSessionNow(m, read);
    if (now.hasEvents !== was.hasEvents || now.chunks !== was.chunks || !sameSet(now.docs, was.docs)) {
      return {
        key: `changed:${m.session_id}:${now.chunks}:${[...now.docs].sort().join(",")}`,
        why: `“${title(m)}” changed since the index was built.`,
      };
    }
  }
  return null;
}
