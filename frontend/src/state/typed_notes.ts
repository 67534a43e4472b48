// The notes typed with a marker ("Note, then Enter"), found by the search beside what the index
// holds. The index keeps transcripts, slide text and slide annotations only, so these are read
// from the sessions' event logs: the current session's from its log as the window holds it
// (a note typed a moment ago is in it at once), every other session's from its file, kept by
// the file's size (see session_logs.ts) so that a search reads no log, and a look at the files
// (when the search screen opens) reads only the logs that changed.
import { computed, effect, signal, type ReadonlySignal } from "@preact/signals";
import type { JsonValue, SearchHit, SessionMeta } from "../api";
import type { Library } from "./library";
import { valueOf, type Loadable } from "./loadable";
import { parseNoteQuery, type Passage } from "./note_query";
import { typedNotesOf, type SessionLogs, type TypedNote } from "./session_logs";

// A search hit of a typed note: a note of no slide, at its marker's moment (0 included), with
// the marker's symbol. It has no engine score.
export type TypedNoteHit = SearchHit & {
  source: "note";
  doc_id: null;
  page: null;
  timestamp_ms: number;
  marker: string;
};

export function isTypedNoteHit(h: SearchHit): h is TypedNoteHit {
  return "marker" in h;
}

// The session the window has open and its log as loaded (with what the window appended since).
export interface OpenLog {
  meta: ReadonlySignal<SessionMeta | null>;
  events: ReadonlySignal<Loadable<JsonValue[]>>;
}

const key = (m: Pick<SessionMeta, "course" | "session_id">) => `${m.course}\n${m.session_id}`;

// Sessions listed so far (a course whose list is not in yet has none), and whether that is all.
function listed(library: Library): { sessions: SessionMeta[]; complete: boolean } {
  const courses = library.courses.value;
  if (courses.state !== "ready") return { sessions: [], complete: false };
  const sessions: SessionMeta[] = [];
  let complete = true;
  for (const c of courses.value) {
    const s = c.sessions.value;
    if (s.state === "ready") sessions.push(...s.value);
    else complete = false;
  }
  return { sessions, complete };
}

export class TypedNotes {
  // Grows whenever a look may have changed what is known, so shown results can be matched again.
  readonly version = signal(0);
  // Sessions the window may have written to since their logs were last measured: the open one,
  // and those open before it until a search has measured them after they were left. `left`
  // counts when the window moved on from it (null while it is open).
  private readonly touched = new Map<string, { m: SessionMeta; left: number | null }>();
  private clock = 0;
  private readonly openNotes = computed<TypedNote[] | null>(() => {
    const values = valueOf(this.open.events.value);
    return values === undefined ? null : typedNotesOf(values);
  });

  constructor(
    private readonly library: Library,
    private readonly logs: SessionLogs,
    private readonly open: OpenLog,
  ) {
    let was: string | null = null;
    effect(() => {
      const m = this.open.meta.value;
      const now = m === null ? null : key(m);
      if (now === was) return;
      const before = was === null ? undefined : this.touched.get(was);
      if (before !== undefined) before.left = ++this.clock;
      if (m !== null) this.touched.set(now!, { m, left: null });
      was = now;
    });
  }

  // Reads what changed in every listed session's log, within the look the logs are in (see
  // SessionLogs.newLook).
  async look(): Promise<void> {
    const { sessions, complete } = listed(this.library);
    // One log at a time, so that the student's commands never queue behind a pile of reads.
    for (const m of sessions) await this.logs.summary(m, true);
    if (complete) this.logs.keepOnly(sessions);
    this.version.value++;
  }

  // Before a search: measures the logs the window may have written since the last look.
  async freshen(): Promise<void> {
    const live = this.openNotes.peek() !== null;
    const started = this.clock;
    await Promise.all(
      [...this.touched.entries()].map(async ([k, t]) => {
        if (t.left === null && live) return;
        await this.logs.summary(t.m).catch(() => null);
        // Measured after it was left: nothing the window does writes there any more.
        if (t.left !== null && t.left <= started && this.touched.get(k) === t) this.touched.delete(k);
      }),
    );
  }

  // The typed notes that `query` (in the query language) finds, in the course when one is
  // given: the most of the query's words first, then the newest session, then by moment. At
  // most `limit`.
  find(query: string, course: string | null, limit: number): TypedNoteHit[] {
    const q = parseNoteQuery(query);
    const open = this.open.meta.peek();
    const openNotes = this.openNotes.peek();
    const found: { hit: TypedNoteHit; score: number; created: number; order: number }[] = [];
    let order = 0;
    for (const m of listed(this.library).sessions) {
      if (course !== null && m.course !== course) continue;
      const notes =
        open !== null && openNotes !== null && key(m) === key(open) ? openNotes : (this.logs.known(m)?.notes ?? []);
      const fields = { course: m.course, session_id: m.session_id, source: "note", doc_id: "" };
      for (const n of notes) {
        const p: Passage = { words: n.words, fields };
        const score = q.score(p);
        if (score === null) continue;
        found.push({
          hit: {
            source: "note",
            course: m.course,
            session_id: m.session_id,
            doc_id: null,
            page: null,
            timestamp_ms: n.atMs,
            text: n.note,
            score: null,
            marker: n.marker,
          },
          score,
          created: Date.parse(m.created_at) || 0,
          order: order++,
        });
      }
    }
    found.sort(
      (a, b) =>
        b.score - a.score || b.created - a.created || a.hit.timestamp_ms - b.hit.timestamp_ms || a.order - b.order,
    );
    return found.slice(0, limit).map((f) => f.hit);
  }
}
