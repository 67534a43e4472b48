// The slide annotations of a session as they stand at the end of its event log. The log holds
// creations, updates and deletions in the order they were made; the program's index build and
// its MCP server replay the same lines by the same rule, so the viewer, search and an AI host
// agree on what exists: an update changes only the text and the colour; a deletion removes the
// annotation; a creation of an id already seen replaces it whole and keeps the place of its first
// creation, even when a deletion came between. The lines come from the one reader of the log
// (state/event_log.ts), which hands them over in file order.
import type { JsonValue } from "../api";
import type { AnnotationItem } from "../state/review";
import { byPosition, obj, position, type Obj } from "../util/event_lines";
import type { Point, Rect } from "./geometry";

export type AnnotationKind = "highlight" | "text";

export type Annotation = {
  id: string;
  kind: AnnotationKind;
  documentId: string;
  // 1-based page number.
  page: number;
  timestampMs: number;
  content: string;
  color: string;
  // Highlights: the boxes of the selected text, in PDF points.
  rects: Rect[];
  // Text notes: where the note is pinned, in PDF points.
  at: Point | null;
};

const finite = (v: JsonValue | undefined): v is number => typeof v === "number" && Number.isFinite(v);

function rectOf(v: JsonValue): Rect | null {
  if (!Array.isArray(v) || v.length !== 4 || !v.every(finite)) return null;
  const [a, b, c, d] = v as number[];
  return [Math.min(a, c), Math.min(b, d), Math.max(a, c), Math.max(b, d)];
}

function pointOf(v: JsonValue | undefined): Point | null {
  if (!Array.isArray(v) || v.length !== 2 || !v.every(finite)) return null;
  return [v[0] as number, v[1] as number];
}

// The annotation a creation line describes, or null when it is not one this viewer can place
// (no id, an unknown kind, no document or no page).
function created(e: Obj): Annotation | null {
  const id = e.annotation_id;
  if (typeof id !== "string" || id === "") return null;
  if (e.kind !== "highlight" && e.kind !== "text") return null;
  if (typeof e.document_id !== "string") return null;
  const page = e.slide_page;
  if (!finite(page) || !Number.isInteger(page) || page < 1) return null;
  const g = obj(e.geometry);
  const s = obj(e.style);
  return {
    id,
    kind: e.kind,
    documentId: e.document_id,
    page,
    timestampMs: position(e.timestamp_ms) ?? 0,
    content: typeof g?.content === "string" ? g.content : "",
    color: typeof s?.color === "string" ? s.color : "",
    rects: Array.isArray(g?.rects) ? g.rects.map(rectOf).filter((r): r is Rect => r !== null) : [],
    at: pointOf(g?.at),
  };
}

// The annotations as they stand after `lines` (the log's annotation lines, then any not yet
// stored); lines of other kinds are passed over.
export function replayAnnotations(lines: readonly JsonValue[]): Annotation[] {
  const live = new Map<string, Annotation>();
  // Every id in the order of its first creation; an id stays even after its deletion.
  const order: string[] = [];
  const placed = new Set<string>();
  for (const v of lines) {
    const e = obj(v);
    if (e === null) continue;
    if (e.t === "slide_annotation") {
      const id = e.annotation_id;
      if (typeof id !== "string" || id === "") continue;
      if (!placed.has(id)) {
        placed.add(id);
        order.push(id);
      }
      const a = created(e);
      // A creation this viewer cannot place still replaces what the id held before.
      if (a === null) live.delete(id);
      else live.set(id, a);
    } else if (e.t === "slide_annotation_update") {
      const a = typeof e.annotation_id === "string" ? live.get(e.annotation_id) : undefined;
      if (a === undefined) continue;
      const g = obj(e.geometry);
      const s = obj(e.style);
      live.set(a.id, {
        ...a,
        content: typeof g?.content === "string" ? g.content : a.content,
        color: typeof s?.color === "string" ? s.color : a.color,
      });
    } else if (e.t === "slide_annotation_delete") {
      if (typeof e.annotation_id === "string") live.delete(e.annotation_id);
    }
  }
  return order.map((id) => live.get(id)).filter((a): a is Annotation => a !== undefined);
}

// The annotations that still exist after `lines`, as the review's timeline shows them: at the
// position they were made.
export function annotationItems(lines: readonly JsonValue[]): AnnotationItem[] {
  const items = replayAnnotations(lines).map((a) => ({
    atMs: a.timestampMs,
    id: a.id,
    kind: a.kind,
    page: a.page,
    text: a.content,
  }));
  return byPosition(items, (a) => a.atMs);
}

// Top of the annotation on its page (PDF y grows upwards), then its left edge.
function anchor(a: Annotation): Point {
  if (a.at !== null) return a.at;
  if (a.rects.length === 0) return [0, 0];
  return [Math.min(...a.rects.map((r) => r[0])), Math.max(...a.rects.map((r) => r[3]))];
}

// A document's annotations for the list: by page, then from the top of the page down and left to
// right; ties keep the log's order.
export function listOrder(list: readonly Annotation[]): Annotation[] {
  return list
    .map((a, i) => ({ a, i, p: anchor(a) }))
    .sort((x, y) => x.a.page - y.a.page || y.p[1] - x.p[1] || x.p[0] - y.p[0] || x.i - y.i)
    .map((x) => x.a);
}
