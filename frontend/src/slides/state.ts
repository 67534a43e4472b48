// The slide viewer's share of the window's state: which slide is shown, requests from elsewhere
// to show one ("page N of document D": playback following the slides, a search result), each
// session's annotations, and the slide-change lines written while a take runs.
import { effect, signal, type ReadonlySignal } from "@preact/signals";
import type { Document, SessionMeta } from "../api";
import type { SlideChange } from "../state/event_log";
import type { CurrentSession } from "../state/session";
import { errorText } from "../util/format";
import { SessionAnnotations } from "./annotations";
import { assetUrl } from "../api/assets";
import type { PdfDocument, SlideEngines } from "./engines";
import { DeckOcr } from "./ocr";

// The name rules of a document's files, for the viewer: whether its PDF name may be joined to
// the session folder, and where its recognised text is kept beside the PDF.
export { plainFileName, textSidecarPath } from "../api/session_layout";

export type SlideRef = { documentId: string; page: number };

// What the slides need of the rest of the window, and no more; the app builds it over its parts.
export interface SlidesHost {
  // True while a session screen is on screen.
  readonly onSessionScreen: ReadonlySignal<boolean>;
  // The current session: its log (annotations are replayed from it and appended to it) and where
  // its player stands.
  readonly session: Pick<CurrentSession, "events" | "log" | "playhead" | "earlierPlayhead" | "is" | "append">;
  // The session a running take records into; null while nothing records.
  readonly recordingInto: ReadonlySignal<Pick<SessionMeta, "course" | "session_id"> | null>;
  // The running take's position on its timeline, from the program.
  currentTimeMs(): Promise<number>;
  // Tells the student something went wrong away from where they act.
  notify(text: string): void;
  // Hands the recognised text of a slide to the program, which keeps it beside the document.
  persistSlideOcr(documentId: string, page: number, text: string): Promise<unknown>;
}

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
  private warmed = false;

  constructor(
    private readonly host: SlidesHost,
    readonly engines: SlideEngines,
  ) {
    // A session screen is where decks are shown: the PDF library starts while the session opens,
    // unless warm() started it before.
    effect(() => {
      if (host.onSessionScreen.value) this.warm();
    });
  }

  // Starts the PDF worker's script loading on its own thread.
  prestart(): void {
    this.engines.pdf.prestart?.();
  }

  // Starts the PDF library and its worker ahead of the first deck (once; later calls do nothing).
  warm(): void {
    if (this.warmed) return;
    this.warmed = true;
    this.engines.pdf.warm?.();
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

  // Opens the PDF at `path` in the data root.
  openPdf(path: string): ReturnType<SlideEngines["pdf"]["open"]> {
    return this.engines.pdf.open(assetUrl(path));
  }

  // The recognition of the picture slides of one open document, whose text sidecar is at
  // `sidecarPath`.
  ocrOf(doc: Document, pdf: PdfDocument, sidecarPath: string): DeckOcr {
    return new DeckOcr(this.host, this.engines.ocr, this.engines.files, doc, pdf, sidecarPath);
  }

  // The annotations of a session; kept for the life of the window, so that changes that could
  // not be saved are still there when the student comes back to the session.
  annotations(meta: SessionMeta): SessionAnnotations {
    const key = `${meta.course}/${meta.session_id}`;
    let s = this.stores.get(key);
    if (s === undefined || s.meta.uuid !== meta.uuid) {
      s = new SessionAnnotations(meta, this.host.session, () => this.position(meta));
      this.stores.set(key, s);
    }
    return s;
  }

  // Where a new annotation sits on the recording timeline: the take's position while this
  // session records; while it is reviewed, the position of the player that holds a take (an
  // earlier take's, named, while its player is open), else 0.
  async position(meta: SessionMeta): Promise<{ ms: number; take: string | null }> {
    if (this.recordingIn(meta)) return { ms: await this.host.currentTimeMs(), take: null };
    const earlier = this.host.session.earlierPlayhead.value;
    if (earlier !== null) return { ms: earlier.ms, take: earlier.archive };
    return { ms: this.host.session.playhead.value ?? 0, take: null };
  }

  private recordingIn(meta: SessionMeta): boolean {
    const take = this.host.recordingInto.value;
    return take !== null && take.course === meta.course && take.session_id === meta.session_id;
  }

  // The viewer reports each slide it settles on. While this session records, a slide other than
  // the one shown before goes into the log, stamped with the take's position.
  noteShown(meta: SessionMeta, ref: SlideRef | null): void {
    const before = this.shown.peek();
    this.shown.value = ref;
    if (ref === null || before === null) return;
    if (before.documentId === ref.documentId && before.page === ref.page) return;
    if (!this.recordingIn(meta) || !this.host.session.is(meta.course, meta.session_id)) return;
    const at = this.host.currentTimeMs();
    this.changes = this.changes.then(async () => {
      try {
        const timestamp_ms = Math.max(0, Math.floor(await at));
        await this.host.session.append({ t: "slide_change", timestamp_ms, slide_page: ref.page });
      } catch (e) {
        this.host.notify(`The change to slide ${ref.page} could not be logged: ${errorText(e)}`);
      }
    });
  }

  // Settles once every slide change noted so far is written (or has failed).
  whenLogged(): Promise<void> {
    return this.changes;
  }
}

// Drives the viewer from playback: each time the followed slide changes (see
// Playback.followedSlide), the viewer is asked to show it. A change that names no document (the
// log's usual form) means the document on screen, or before one is shown the one the session
// opens on. Returns the stop.
export function followPlayback(
  playback: { readonly followedSlide: ReadonlySignal<SlideChange | null> },
  slides: Slides,
  session: Pick<CurrentSession, "meta">,
): () => void {
  return effect(() => {
    const c = playback.followedSlide.value;
    if (c === null) return;
    const docId = c.documentId ?? slides.shown.peek()?.documentId ?? firstShown(session.meta.peek()?.documents ?? []);
    if (docId !== null) slides.show(docId, c.page);
  });
}
