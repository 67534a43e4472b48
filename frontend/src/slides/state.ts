// The slide viewer's share of the window's state: which slide is shown, requests from elsewhere
// to show one ("page N of document D": playback following the slides, a search result), each
// session's annotations, and the slide-change lines written while a take runs.
import { effect, signal } from "@preact/signals";
import type { Document, SessionMeta } from "../api";
import type { AppModel } from "../state/app";
import { errorText } from "../util/format";
import { SessionAnnotations } from "./annotations";
import type { SlideEngines } from "./engines";

export type SlideRef = { documentId: string; page: number };

// The document a session opens on when nothing asks for another.
export function firstShown(docs: readonly Document[]): string | null {
  return (docs.find((d) => d.viewable) ?? docs[0])?.id ?? null;
}

export class Slides {
  // The latest request to show a slide; `seq` tells two requests for the same slide apart.
  readonly target = signal<(SlideRef & { seq: number }) | null>(null);
  // What the viewer shows now, or null when it shows no slide.
  readonly shown = signal<SlideRef | null>(null);
  // The annotation picked on a slide or in the list.
  readonly selected = signal<string | null>(null);
  private seq = 0;
  // The last request a viewer has followed.
  private taken = 0;
  private readonly stores = new Map<string, SessionAnnotations>();
  private changes: Promise<void> = Promise.resolve();

  constructor(
    private readonly app: AppModel,
    readonly engines: SlideEngines,
  ) {
    // A session screen is where decks are shown: the PDF library starts while the session opens.
    let warmed = false;
    effect(() => {
      if (warmed || app.router.route.value.name !== "session") return;
      warmed = true;
      engines.pdf.warm?.();
    });
  }

  // Shows page `page` (1-based) of the current session's document `documentId`.
  show(documentId: string, page: number): void {
    this.target.value = { documentId, page, seq: ++this.seq };
  }

  // The request not yet followed, if any.
  pending(): (SlideRef & { seq: number }) | null {
    const t = this.target.peek();
    return t !== null && t.seq > this.taken ? t : null;
  }

  take(seq: number): void {
    this.taken = Math.max(this.taken, seq);
  }

  // The annotations of a session; kept for the life of the window, so that changes that could
  // not be saved are still there when the student comes back to the session.
  annotations(meta: SessionMeta): SessionAnnotations {
    const key = `${meta.course}/${meta.session_id}`;
    let s = this.stores.get(key);
    if (s === undefined || s.meta.uuid !== meta.uuid) {
      s = new SessionAnnotations(meta, this.app.session, () => this.position(meta));
      this.stores.set(key, s);
    }
    return s;
  }

  // Where a new annotation sits on the recording timeline: the take's position while this
  // session records, the player's position while it is reviewed, else 0.
  async position(meta: SessionMeta): Promise<number> {
    if (this.recordingIn(meta)) return this.app.api.currentTimeMs();
    return this.app.session.playhead.value ?? 0;
  }

  private recordingIn(meta: SessionMeta): boolean {
    const take = this.app.recorder.take.value;
    return this.app.recorder.active.value && take !== null && take.course === meta.course && take.session_id === meta.session_id;
  }

  // The viewer reports each slide it settles on. While this session records, a slide other than
  // the one shown before goes into the log, stamped with the take's position.
  noteShown(meta: SessionMeta, ref: SlideRef | null): void {
    const before = this.shown.peek();
    this.shown.value = ref;
    if (ref === null || before === null) return;
    if (before.documentId === ref.documentId && before.page === ref.page) return;
    if (!this.recordingIn(meta) || !this.app.session.is(meta.course, meta.session_id)) return;
    const at = this.app.api.currentTimeMs();
    this.changes = this.changes.then(async () => {
      try {
        const timestamp_ms = Math.max(0, Math.floor(await at));
        await this.app.session.append({ t: "slide_change", timestamp_ms, slide_page: ref.page });
      } catch (e) {
        this.app.toasts.push(`The change to slide ${ref.page} could not be logged: ${errorText(e)}`);
      }
    });
  }

  // Settles once every slide change noted so far is written (or has failed).
  whenLogged(): Promise<void> {
    return this.changes;
  }
}
