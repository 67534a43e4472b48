// The program's current session as this window knows it: its record, its event log and its
// audio. Only opening or creating a session changes which one that is.
import { computed, signal, type Signal } from "@preact/signals";
import type { Api, AppendableEvent, AudioInfo, JsonValue, MarkerEvent, SessionMeta } from "../api";
import { extendEventLog, readEventLog, type EventLog } from "./event_log";
import { failed, loading, ready, valueOf, type Loadable } from "./loadable";
import type { SessionPlace } from "./router";
import { splitLog } from "./takes";

type TimePlace = Extract<SessionPlace, { kind: "time" }>;

export class CurrentSession {
  readonly meta = signal<SessionMeta | null>(null);
  readonly events = signal<Loadable<JsonValue[]>>(loading);
  readonly audio = signal<Loadable<AudioInfo>>(loading);
  // The log taken apart once, for every part of the window that reads it. Lines appended by this
  // window join the list the program read (see append), and only they are taken apart then.
  private lastRead: { values: readonly JsonValue[]; count: number; log: EventLog } | null = null;
  readonly log = computed(() => {
    const values = valueOf(this.events.value) ?? [];
    const last = this.lastRead;
    const log =
      last !== null && last.values === values && values.length >= last.count
        ? extendEventLog(last.log, values.slice(last.count))
        : readEventLog(values);
    this.lastRead = { values, count: values.length, log };
    return log;
  });
  // The log by takes. The markers, the transcript and the slide changes (and the notes on the
  // timeline, by `takes.current.annotationIds`) are the current take's, the audio in audio.wav:
  // an earlier take's belong to its archive (EarlierTakes lists them), and would seek the
  // current audio to moments of another.
  readonly takes = computed(() => splitLog(valueOf(this.events.value) ?? []));
  readonly markers = computed(() => this.takes.value.current.markers);
  readonly transcript = computed(() => this.takes.value.current.transcript);
  readonly slideChanges = computed(() => this.takes.value.current.slideChanges);
  // Where the player of the current take stands, once there is one; markers set while no take
  // runs go there.
  readonly playhead = signal<number | null>(null);
  // The earlier take whose player is open and where it stands: while it is, markers and notes
  // set with no take running go to that take.
  readonly earlierPlayhead = signal<{ archive: string; ms: number } | null>(null);
  // The time the student asked to hear (a search result, a link), for the player to seek to.
  // `seq` grows with every request, so asking for the same place again moves there again.
  readonly place = signal<(TimePlace & { seq: number }) | null>(null);
  private placeSeq = 0;

  constructor(private readonly api: Api) {}

  is(course: string, sessionId: string): boolean {
    const m = this.meta.value;
    return m !== null && m.course === course && m.session_id === sessionId;
  }

  // Makes the session current in the program. Throws the program's text.
  async open(course: string, sessionId: string): Promise<SessionMeta> {
    const meta = await this.api.openSession(course, sessionId);
    this.adopt(meta);
    return meta;
  }

  // Takes a session the program has just made current (created or opened).
  adopt(meta: SessionMeta): void {
    // Before the record: whoever watches for the new session may ask for a place in it at once.
    this.place.value = null;
    this.meta.value = meta;
    this.playhead.value = null;
    this.earlierPlayhead.value = null;
    this.events.value = loading;
    this.audio.value = loading;
    void this.loadEvents();
    void this.loadAudio();
  }

  goTo(at: TimePlace): void {
    this.place.value = { ...at, seq: ++this.placeSeq };
  }

  // A record of the current session that the program answered again (documents added).
  update(meta: SessionMeta): void {
    if (this.is(meta.course, meta.session_id)) this.meta.value = meta;
  }

  clear(): void {
    this.meta.value = null;
    this.playhead.value = null;
    this.earlierPlayhead.value = null;
    this.place.value = null;
    this.events.value = loading;
    this.audio.value = loading;
  }

  loadEvents(): Promise<void> {
    return this.load(this.events, () => this.api.readEvents());
  }

  loadAudio(): Promise<void> {
    return this.load(this.audio, () => this.api.audioInfo());
  }

  // What audio.wav holds at this moment, asked of the program without changing what the screen
  // shows of it. Throws the program's text.
  audioNow(): Promise<AudioInfo> {
    return this.api.audioInfo();
  }

  // Copies documents into the current session; the answer is its record with them, taken at
  // once. A document that could not be imported is in the record with its error. Throws the
  // program's text.
  async addDocuments(paths: string[]): Promise<SessionMeta> {
    const meta = await this.api.addDocuments(paths);
    this.update(meta);
    return meta;
  }

  // An answer about a session that is no longer current is dropped, and so is one overtaken by a
  // later read of the same thing (reads run side by side in the program, so an earlier one can
  // answer last with what was there before).
  private readonly asked = new Map<Signal<unknown>, number>();
  private readonly reading = new Map<Signal<unknown>, number>();
  private async load<T>(into: Signal<Loadable<T>>, ask: () => Promise<T>): Promise<void> {
    const at = this.meta.value;
    const seq = (this.asked.get(into) ?? 0) + 1;
    this.asked.set(into, seq);
    this.reading.set(into, (this.reading.get(into) ?? 0) + 1);
    const latest = () => this.meta.value === at && this.asked.get(into) === seq;
    try {
      const v = await ask();
      if (latest()) into.value = ready(v);
    } catch (e) {
      if (latest()) into.value = failed(e);
    } finally {
      this.reading.set(into, (this.reading.get(into) ?? 1) - 1);
    }
  }

  // Appends a marker to the log; on success it joins the list at once. Throws the program's text.
  async addMarker(m: MarkerEvent): Promise<void> {
    await this.append(m);
  }

  // Appends a line to the log; on success it joins the loaded log at once, as read_events would
  // return it. Throws the program's text.
  async append(e: AppendableEvent): Promise<void> {
    const at = this.meta.value;
    await this.api.appendEvent(e);
    if (this.meta.value !== at) return;
    const list = valueOf(this.events.value);
    // A read of the log still on its way may have been answered before this line was written:
    // the log is read again after it, which takes the line in.
    if ((this.reading.get(this.events) ?? 0) > 0) void this.loadEvents();
    // As the line reads back: plain JSON, without the keys left undefined. The list the program
    // read grows in place (a long lecture's list is not copied for each marker); the log sees
    // the same list longer and takes apart only the new line.
    if (list !== undefined) {
      list.push(JSON.parse(JSON.stringify(e)) as JsonValue);
      this.events.value = ready(list);
    } else void this.loadEvents();
  }
}
