// One session's slide annotations as the viewer shows them: the replay of its event log, with the
// changes the student made here laid on top until the program has stored them. Changes are
// appended one at a time in the order they were made, so the log's order is the student's; a
// change whose append fails stays here, marked unsaved with the program's text, and it and every
// later change wait until the student retries. Nothing is dropped without the student's say.
import { computed, signal } from "@preact/signals";
import type { AppendableEvent, JsonValue, SessionMeta } from "../api";
import type { CurrentSession } from "../state/session";
import { errorText } from "../util/format";
import type { Point, Rect } from "./geometry";
import { roundRect } from "./geometry";
import { replayAnnotations, type Annotation, type AnnotationKind } from "./replay";

type Pending = { id: string; event: AppendableEvent; state: "waiting" | "sending" | "failed"; error: string | null };

export type Saving = { state: "saved" } | { state: "saving" } | { state: "unsaved"; error: string; deleting: boolean };

export type ShownAnnotation = Annotation & { saving: Saving };

export type NewAnnotation = {
  kind: AnnotationKind;
  documentId: string;
  page: number;
  content: string;
  color: string;
  rects?: Rect[];
  at?: Point;
};

export const highlightColors = [
  { name: "Yellow", value: "#ffd54f" },
  { name: "Green", value: "#81c784" },
  { name: "Blue", value: "#64b5f6" },
  { name: "Pink", value: "#f06292" },
] as const;

export const noteColor = "#ffd54f";

function newId(): string {
  const c = globalThis.crypto;
  if (typeof c?.randomUUID === "function") return c.randomUUID();
  // Version 4 by hand where randomUUID is missing (pages outside a secure context).
  const b = new Uint8Array(16);
  c.getRandomValues(b);
  b[6] = (b[6] & 0x0f) | 0x40;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = [...b].map((x) => x.toString(16).padStart(2, "0")).join("");
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}

const isDelete = (p: Pending) => p.event.t === "slide_annotation_delete";

export class SessionAnnotations {
  private readonly outbox = signal<Pending[]>([]);
  private pumping = false;

  readonly loading = computed(() => this.session.events.value.state === "loading");
  readonly error = computed(() => {
    const e = this.session.events.value;
    return e.state === "error" ? e.error : null;
  });

  readonly list = computed<ShownAnnotation[]>(() => {
    const log = this.session.log.value.annotationLines;
    const out = this.outbox.value;
    // A deletion that failed has not happened: the annotation stays in view with its error.
    const mine = out.filter((p) => !(p.state === "failed" && isDelete(p))).map((p) => p.event as JsonValue);
    return replayAnnotations([...log, ...mine]).map((a) => ({ ...a, saving: this.savingOf(a.id, out) }));
  });

  readonly unsaved = computed(() => this.outbox.value.some((p) => p.state === "failed"));

  constructor(
    readonly meta: SessionMeta,
    private readonly session: Pick<CurrentSession, "events" | "log" | "is" | "append">,
    // The position on the recording timeline that a new annotation is stamped with, and the
    // earlier take it is in when a player holds one.
    private readonly position: () => Promise<{ ms: number; take: string | null }>,
  ) {}

  private savingOf(id: string, out: Pending[]): Saving {
    const mine = out.filter((p) => p.id === id);
    const failed = mine.find((p) => p.state === "failed");
    if (failed !== undefined) return { state: "unsaved", error: failed.error ?? "", deleting: isDelete(failed) };
    return mine.length > 0 ? { state: "saving" } : { state: "saved" };
  }

  async create(a: NewAnnotation): Promise<string> {
    const id = newId();
    const { ms: timestamp_ms, take } = await this.moment();
    const geometry: { [k: string]: JsonValue } = { content: a.content };
    if (a.rects !== undefined) geometry.rects = a.rects.map((r) => [...roundRect(r)]);
    if (a.at !== undefined) geometry.at = [...roundRect([a.at[0], a.at[1], a.at[0], a.at[1]]).slice(0, 2)];
    this.queue(id, {
      t: "slide_annotation",
      annotation_id: id,
      document_id: a.documentId,
      kind: a.kind,
      slide_page: a.page,
      timestamp_ms,
      geometry,
      style: { color: a.color },
      ...(take !== null ? { take } : {}),
    });
    return id;
  }

  async update(id: string, change: { content?: string; color?: string }): Promise<void> {
    const timestamp_ms = await this.stamp();
    const e: AppendableEvent = { t: "slide_annotation_update", annotation_id: id, timestamp_ms };
    if (change.content !== undefined) e.geometry = { content: change.content };
    if (change.color !== undefined) e.style = { color: change.color };
    this.queue(id, e);
  }

  async remove(id: string): Promise<void> {
    const mine = this.outbox.value.filter((p) => p.id === id);
    // An annotation whose creation never reached the log goes without a trace in it.
    const create = mine.find((p) => p.event.t === "slide_annotation");
    if (create !== undefined && create.state === "failed") {
      this.outbox.value = this.outbox.value.filter((p) => p.id !== id);
      return;
    }
    // A failed deletion asked for again is the same deletion, retried.
    if (mine.some((p) => p.state === "failed" && isDelete(p))) {
      this.retry();
      return;
    }
    const timestamp_ms = await this.stamp();
    this.queue(id, { t: "slide_annotation_delete", annotation_id: id, timestamp_ms });
  }

  retry(): void {
    this.outbox.value = this.outbox.value.map((p) =>
      p.state === "failed" ? { ...p, state: "waiting", error: null } : p,
    );
    void this.pump();
  }

  private async moment(): Promise<{ ms: number; take: string | null }> {
    try {
      const { ms, take } = await this.position();
      return { ms: Number.isFinite(ms) && ms >= 0 ? Math.floor(ms) : 0, take };
    } catch {
      return { ms: 0, take: null };
    }
  }

  private async stamp(): Promise<number> {
    return (await this.moment()).ms;
  }

  private queue(id: string, event: AppendableEvent): void {
    const blocked = this.outbox.value.some((p) => p.state === "failed");
    // Behind a failed change, a new one waits for the retry, so the log keeps the student's order.
    const entry: Pending = {
      id,
      event,
      state: blocked ? "failed" : "waiting",
      error: blocked ? "waiting for an earlier change to be saved" : null,
    };
    this.outbox.value = [...this.outbox.value, entry];
    void this.pump();
  }

  private async pump(): Promise<void> {
    if (this.pumping) return;
    this.pumping = true;
    try {
      for (;;) {
        const next = this.outbox.value[0];
        if (next === undefined || next.state === "failed") return;
        this.set(next, { ...next, state: "sending" });
        const sending = this.outbox.value[0];
        try {
          if (!this.session.is(this.meta.course, this.meta.session_id))
            throw new Error("the session is no longer open; open it again to save this");
          await this.session.append(sending.event);
          this.outbox.value = this.outbox.value.filter((p) => p !== sending);
        } catch (e) {
          const error = errorText(e);
          this.outbox.value = this.outbox.value.map((p) =>
            p === sending
              ? { ...p, state: "failed", error }
              : p.state === "waiting"
                ? { ...p, state: "failed", error: "waiting for an earlier change to be saved" }
                : p,
          );
          return;
        }
      }
    } finally {
      this.pumping = false;
    }
  }

  private set(old: Pending, now: Pending): void {
    this.outbox.value = this.outbox.value.map((p) => (p === old ? now : p));
  }
}
