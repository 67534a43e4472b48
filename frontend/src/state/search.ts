// The search index as the window sees it (built or not, out of date, a build under way) and the
// one search the search screen shows. Both live as long as the window, so a build or a result
// list survives leaving the screen and coming back.
import { computed, effect, signal, untracked, type ReadonlySignal } from "@preact/signals";
import type { Api, IndexBuildProgress, IndexStatus, SearchHit, SearchSource, SessionMeta, WriteWatch } from "../api";
import { errorText } from "../util/format";
import { firstDifference, parseManifest, type CountInSessionFile, type Difference } from "./index_freshness";
import { sessionTitle, type Library } from "./library";
import { failed, loading, ready, type Loadable } from "./loadable";
import type { TypedNotes } from "./typed_notes";

// The program's texts that the screen answers with an action rather than showing them.
export const notBuiltPrefix = "index not built";
export const buildRunningText = "index build already in progress";
// The end of the text for an index of an older format.
export const oldIndexSuffix = "build the search index again";

export const allSources: SearchSource[] = ["transcript", "slide", "highlight", "note"];

// "%Y-%m-%d %H:%M:%S" in local time, as the build records it; null when it reads otherwise.
export function parseBuiltAt(text: string | null): Date | null {
  const m = text?.match(/^(\d{4})-(\d{2})-(\d{2}) (\d{2}):(\d{2}):(\d{2})$/);
  if (!m) return null;
  const [y, mo, d, h, mi, s] = m.slice(1).map(Number);
  const date = new Date(y, mo - 1, d, h, mi, s);
  return Number.isNaN(date.getTime()) ? null : date;
}

export type Freshness =
  | { state: "loading" }
  | { state: "error"; error: string }
  | { state: "never" }
  | { state: "stale"; status: IndexStatus; why: string }
  | { state: "ready"; status: IndexStatus };

// Why an index no longer matches the sessions, or null when nothing says so. Changes to the data
// outside this window are seen only where they add sessions; an index built in this window knows
// which of this window's changes it holds.
export function staleness(
  status: IndexStatus,
  sessions: SessionMeta[] | null,
  changedAfterBuild: boolean,
): string | null {
  if (changedAfterBuild) return "Sessions changed since the index was built.";
  if (sessions === null) return null;
  const ids = new Set(sessions.map((m) => m.session_id));
  const built = parseBuiltAt(status.last_built_at);
  const newer = built === null ? 0 : sessions.filter((m) => Date.parse(m.created_at) >= built.getTime() + 1000).length;
  if (newer > 0) return `${newer} ${newer === 1 ? "session was" : "sessions were"} created after the index was built.`;
  if (ids.size > status.sessions_indexed) return "There are sessions the index does not hold yet.";
  return null;
}

// Every listed session, once every course's list is in; null before.
function listedSessions(library: Library): SessionMeta[] | null {
  const courses = library.courses.value;
  if (courses.state !== "ready") return null;
  const out: SessionMeta[] = [];
  for (const c of courses.value) {
    const s = c.sessions.value;
    if (s.state !== "ready") return null;
    out.push(...s.value);
  }
  return out;
}

// Which writes change what the index holds: transcripts, slide text and annotations, and the
// set of sessions. Markers (their notes are found from the logs), slide changes and recordings
// are not indexed.
function changesIndex(cmd: string, args: Record<string, unknown>): boolean {
  if (cmd === "append_event") {
    const e = args.event;
    return (
      e !== null &&
      typeof e === "object" &&
      typeof (e as { t?: unknown }).t === "string" &&
      (e as { t: string }).t.startsWith("slide_annotation")
    );
  }
  return cmd !== "stop_recording" && cmd !== "import_audio";
}

// Reads what the index recorded and the sessions' files, inside the data root.
export interface IndexFiles {
  // The text of `.index/manifest.json`; null when there is none.
  manifest(): Promise<string | null>;
  read: CountInSessionFile;
  // Starts a look at the files: within one, each file is measured once, whoever asks.
  newLook?(): void;
}

// How long the window waits after a change before it rebuilds: notes and highlights come in
// runs while a student annotates, so they wait for a pause; the rest is rebuilt at once.
export const rebuildDelayMs = { annotation: 2000, sessions: 300, now: 0 };

type Running = { progress: IndexBuildProgress | null; auto: boolean };

// The shortest time between two drawings of a build's progress.
export const progressRedrawMs = 200;

export class SearchIndex {
  readonly status = signal<Loadable<IndexStatus>>(loading);
  // Non-null while a build runs; its last progress event (null until the first one), and whether
  // the window started it by itself.
  readonly building = signal<Running | null>(null);
  readonly buildError = signal<string | null>(null);
  // Changes of this window that the index on disk does not hold.
  readonly changedAfterBuild = signal(false);
  // A difference between the manifest and the sessions' files (another program's change, a
  // session deleted elsewhere), from the last look at them.
  readonly diskDifference = signal<Difference | null>(null);
  private changesSinceStart = 0;
  private lastChangeAt: number | null = null;
  private ownBuild = false;
  // A difference that was still there right after a build of this window: the build read those
  // files as they are, so it is no reason to build again.
  private settled: string | null = null;
  // Likewise for what the lists say (a session whose creation time lies after the build, from a
  // clock set differently).
  private readonly settledListing = signal<string | null>(null);
  private timer: ReturnType<typeof setTimeout> | null = null;
  private progressTimer: ReturnType<typeof setTimeout> | null = null;
  private progressLater: IndexBuildProgress | null = null;
  private afterStop = false;
  private afterBuild = false;
  private checkSeq = 0;
  private readonly builtListeners = new Set<() => void>();
  private readonly lookListeners = new Set<() => void>();

  readonly freshness = computed<Freshness>(() => {
    const s = this.status.value;
    if (s.state === "loading") return s;
    if (s.state === "error") return s;
    if (!s.value.built) return { state: "never" };
    let listed = staleness(s.value, listedSessions(this.library), false);
    if (listed !== null && listed === this.settledListing.value) listed = null;
    const why =
      (this.changedAfterBuild.value ? staleness(s.value, null, true) : listed) ??
      this.diskDifference.value?.why ??
      null;
    return why === null ? { state: "ready", status: s.value } : { state: "stale", status: s.value, why };
  });

  constructor(
    private readonly api: Api,
    private readonly library: Library,
    writes: WriteWatch,
    private readonly recorder: { active: ReadonlySignal<boolean> } = { active: signal(false) },
    private readonly files: IndexFiles | null = null,
  ) {
    writes.onWrite((cmd, args) => {
      // A stop lets a rebuild that waited for the take go ahead.
      if (cmd === "stop_recording") return this.schedule(rebuildDelayMs.now);
      if (!changesIndex(cmd, args)) return;
      this.changed();
      this.schedule(
        cmd === "append_event" || cmd === "persist_slide_ocr" ? rebuildDelayMs.annotation : rebuildDelayMs.sessions,
      );
    });
    api.onWhisperTranscribeProgress((p) => {
      if (!p.done) return;
      this.changed();
      this.schedule(rebuildDelayMs.now);
    });
    // Progress of every build, also one that a reload of the page left running. The build says
    // where it is after every session, hundreds of times a second over a big library; the line
    // that shows it is drawn again at most every `progressRedrawMs`, with the latest word, so the
    // page stays free for the student's typing. The first word and the last are shown at once.
    api.onIndexBuildProgress((p) => {
      const running = this.building.peek();
      if (running !== null && running.progress !== null && p.label !== "done") {
        this.progressLater = p;
        this.progressTimer ??= setTimeout(() => {
          this.progressTimer = null;
          const latest = this.progressLater;
          this.progressLater = null;
          const now = this.building.peek();
          if (latest !== null && now !== null && now.progress !== null)
            this.building.value = { progress: latest, auto: now.auto };
        }, progressRedrawMs);
        return;
      }
      if (this.progressTimer !== null) clearTimeout(this.progressTimer);
      this.progressTimer = null;
      this.progressLater = null;
      this.building.value = { progress: p, auto: running?.auto ?? false };
      if (p.label === "done" && !this.ownBuild) {
        this.building.value = null;
        void this.refresh().then(() => this.built());
      }
    });
    effect(() => {
      if (this.recorder.active.value || !this.afterStop) return;
      this.afterStop = false;
      this.schedule(rebuildDelayMs.now);
    });
  }

  // Called after every build that ended (this window's or one it followed).
  onBuilt(l: () => void): () => void {
    this.builtListeners.add(l);
    return () => this.builtListeners.delete(l);
  }

  async refresh(): Promise<void> {
    try {
      const s = await this.api.searchIndexStatus();
      this.status.value = ready(s);
      // A change made before an index that was built elsewhere (or before this page) is in it.
      const built = parseBuiltAt(s.last_built_at);
      if (
        this.changedAfterBuild.peek() &&
        built !== null &&
        this.lastChangeAt !== null &&
        this.lastChangeAt < built.getTime()
      ) {
        this.changedAfterBuild.value = false;
      }
    } catch (e) {
      this.status.value = failed(e);
    }
  }

  // Called when the search screen's look at the files has compared them with the index, to read
  // what else it wants from them in the same look (what was measured is not asked again).
  onLook(l: () => void): () => void {
    this.lookListeners.add(l);
    return () => this.lookListeners.delete(l);
  }

  // Compares what the index recorded with the sessions' files as they are now (in a look of its
  // own unless `inLook`).
  async checkFiles(inLook = false): Promise<void> {
    if (this.files === null) return;
    const sessions = listedSessions(this.library);
    if (sessions === null) return;
    if (!inLook) this.files.newLook?.();
    const seq = ++this.checkSeq;
    let d: Difference | null = null;
    try {
      const text = await this.files.manifest();
      const manifest = text === null ? null : parseManifest(text);
      if (manifest !== null) d = await firstDifference(manifest, sessions, this.files.read, sessionTitle);
    } catch {
      // Files that cannot be read prove nothing either way.
      d = null;
    }
    if (seq !== this.checkSeq) return;
    this.diskDifference.value = d !== null && d.key === this.settled ? null : d;
  }

  // The search screen came up: the lists, the status and the files are looked at again (another
  // program may have changed them), and an index that is behind is rebuilt now.
  async searchOpened(): Promise<void> {
    await Promise.all([this.refresh(), this.library.refresh()]);
    this.files?.newLook?.();
    await this.checkFiles(true);
    // One look after the other, as each reads one file at a time: a search the student sends
    // meanwhile waits behind one read, not behind several.
    for (const l of this.lookListeners) {
      try {
        l();
      } catch (e) {
        console.error(e);
      }
    }
    await this.rebuildIfNeeded();
  }

  // The set of sessions changed outside this window (a session found deleted).
  async sessionsChanged(): Promise<void> {
    await this.checkFiles();
    this.schedule(rebuildDelayMs.now);
  }

  // Builds the index when it is behind the sessions, unless a take is running (the build would
  // compete with the recording for the disk; it runs after Stop) or a build already runs (then
  // once more after it).
  async rebuildIfNeeded(): Promise<void> {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = null;
    if (this.recorder.active.peek()) {
      this.afterStop = true;
      return;
    }
    if (this.building.peek() !== null) {
      this.afterBuild = true;
      return;
    }
    const f = this.freshness.peek();
    const sessions = listedSessions(this.library);
    if (f.state === "stale" || (f.state === "never" && sessions !== null && sessions.length > 0))
      await this.build(true);
  }

  private changed(): void {
    this.changesSinceStart++;
    this.lastChangeAt = Date.now();
    if (this.building.peek() === null) this.changedAfterBuild.value = true;
  }

  private schedule(ms: number): void {
    if (this.timer !== null) clearTimeout(this.timer);
    this.timer = setTimeout(() => {
      this.timer = null;
      void this.rebuildIfNeeded();
    }, ms);
  }

  private built(): void {
    for (const l of this.builtListeners) {
      try {
        l();
      } catch (e) {
        console.error(e);
      }
    }
    if (this.afterBuild) {
      this.afterBuild = false;
      this.schedule(rebuildDelayMs.now);
    }
  }

  // Builds the whole index anew. A build that is already running (started before a reload of the
  // page) is followed through its progress instead of being reported as a failure.
  async build(auto = false): Promise<void> {
    if (this.building.peek() !== null) return;
    this.buildError.value = null;
    this.building.value = { progress: null, auto };
    this.ownBuild = true;
    const changesBefore = this.changesSinceStart;
    try {
      const s = await this.api.buildSearchIndex();
      this.status.value = ready(s);
      // What changed while the build walked the sessions may or may not be in it.
      this.changedAfterBuild.value = this.changesSinceStart !== changesBefore;
      this.settled = null;
      this.diskDifference.value = null;
      this.building.value = null;
      this.ownBuild = false;
      await this.checkFiles();
      this.settled = this.diskDifference.peek()?.key ?? null;
      this.diskDifference.value = null;
      this.settledListing.value = staleness(s, listedSessions(this.library), false);
      if (this.changedAfterBuild.peek()) this.afterBuild = true;
      this.built();
    } catch (e) {
      const text = errorText(e);
      if (text === buildRunningText) return;
      this.buildError.value = text;
      this.building.value = null;
    } finally {
      this.ownBuild = false;
    }
  }
}

export type SearchFilters = { course: string | null; sessionId: string | null; sources: SearchSource[] };

export type Results =
  | { state: "idle" }
  | { state: "loading"; previous: SearchHit[] | null; query: string }
  | { state: "no-sources" }
  // The typed notes do not need the index: those the query finds are shown all the same.
  | { state: "not-built"; reason: "missing" | "old"; query: string; notes: SearchHit[] }
  | { state: "error"; error: string }
  | { state: "ready"; query: string; hits: SearchHit[] };

export const searchTopK = 60;
// Typed notes shown beside the index's hits: a query that finds more is too wide to read them
// all, and each one drawn costs the screen's answer time.
export const typedNotesShown = 20;

// The text sent to the program: a chosen session becomes a clause of the query language, so the
// engine ranks only that session's passages. Session folder names never hold a double quote.
export function queryText(query: string, sessionId: string | null): string {
  return sessionId === null ? query : `(${query}) session_id:"${sessionId}"`;
}

export class SearchQuery {
  readonly text = signal("");
  readonly filters = signal<SearchFilters>({ course: null, sessionId: null, sources: [...allSources] });
  readonly results = signal<Results>({ state: "idle" });
  // Milliseconds from sending the last query to its answer, for the status line and benchmarks.
  readonly lastMs = signal<number | null>(null);
  private seq = 0;
  // The index's part of the results shown, to add the typed notes to again when more of them
  // are known.
  private answered: { query: string; filters: SearchFilters; hits: SearchHit[] } | null = null;

  constructor(
    private readonly api: Api,
    private readonly index: SearchIndex,
    // Whether a hit's session is still there: false only when the lists say it is gone.
    private readonly exists: (course: string, sessionId: string) => boolean = () => true,
    private readonly notes: TypedNotes | null = null,
  ) {
    // A rebuild that ends while results are shown answers the query again from the new index.
    index.onBuilt(() => {
      const r = this.results.peek();
      if (this.text.peek().trim() !== "" && (r.state === "ready" || r.state === "not-built")) void this.run();
    });
    // A look at the files that ends while results are shown adds the notes it found.
    let first = true;
    effect(() => {
      void notes?.version.value;
      if (first) return void (first = false);
      untracked(() => {
        const a = this.answered;
        const r = this.results.peek();
        if (a === null || (r.state !== "ready" && r.state !== "not-built") || r.query !== a.query) return;
        if (r.state === "ready") this.results.value = { ...r, hits: this.withNotes(a.query, a.filters, a.hits) };
        else this.results.value = { ...r, notes: this.withNotes(a.query, a.filters, []) };
      });
    });
  }

  // The index's hits with the typed notes the query finds, which lead the notes.
  private withNotes(q: string, f: SearchFilters, hits: SearchHit[]): SearchHit[] {
    if (this.notes === null || !f.sources.includes("note")) return hits;
    const typed = this.notes.find(queryText(q, f.course === null ? null : f.sessionId), f.course, typedNotesShown);
    return typed.length === 0 ? hits : [...typed, ...hits];
  }

  setFilters(f: Partial<SearchFilters>): void {
    const next = { ...this.filters.peek(), ...f };
    if (f.course !== undefined && f.sessionId === undefined) next.sessionId = null;
    this.filters.value = next;
  }

  async run(): Promise<void> {
    const q = this.text.peek().trim();
    const f = this.filters.peek();
    const seq = ++this.seq;
    if (q === "") {
      this.results.value = { state: "idle" };
      return;
    }
    if (f.sources.length === 0) {
      this.results.value = { state: "no-sources" };
      return;
    }
    const before = this.results.peek();
    this.results.value =
      before.state === "ready"
        ? { state: "loading", previous: before.hits, query: before.query }
        : before.state === "loading"
          ? before
          : { state: "loading", previous: null, query: q };
    const include = f.sources.length === allSources.length ? null : allSources.filter((s) => f.sources.includes(s));
    const started = performance.now();
    // Measured while the program searches.
    const fresh = this.notes?.freshen() ?? Promise.resolve();
    try {
      const found = await this.api.searchHybrid(queryText(q, f.course === null ? null : f.sessionId), {
        course: f.course,
        topK: searchTopK,
        include,
      });
      await fresh;
      if (seq !== this.seq) return;
      // The index may still hold a session that was deleted since it was built.
      const hits = found.filter((h) => this.exists(h.course, h.session_id));
      this.answered = { query: q, filters: f, hits };
      const shown = this.withNotes(q, f, hits);
      this.lastMs.value = performance.now() - started;
      this.results.value = { state: "ready", query: q, hits: shown };
    } catch (e) {
      await fresh;
      if (seq !== this.seq) return;
      const text = errorText(e);
      if (text.startsWith(notBuiltPrefix) || text.endsWith(oldIndexSuffix)) {
        this.answered = { query: q, filters: f, hits: [] };
        this.results.value = {
          state: "not-built",
          reason: text.endsWith(oldIndexSuffix) ? "old" : "missing",
          query: q,
          notes: this.withNotes(q, f, []),
        };
        // The status may say built while the engine's files are gone: show the action either way.
        void this.index.refresh();
      } else this.results.value = { state: "error", error: text };
    }
  }
}

export function hitsBySource(hits: SearchHit[]): [SearchSource, SearchHit[]][] {
  return allSources
    .map((s) => [s, hits.filter((h) => h.source === s)] as [SearchSource, SearchHit[]])
    .filter(([, l]) => l.length > 0);
}
