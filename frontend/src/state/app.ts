// Everything the screens share, built once per window over the api layer. The screens and the
// shared components reach the program only through the parts built here (the lint says so).
import { computed, effect } from "@preact/signals";
import { createContext } from "preact";
import { useContext } from "preact/hooks";
import type { Services } from "../api";
import { answerTokenRequests } from "../api/auth";
import { eventsFileName, indexFolderName, manifestFileName } from "../api/session_layout";
import type { SlideEngines } from "../slides/engines";
import { realSlideEngines } from "../slides/real_engines";
import { followPlayback, Slides, type SlidesHost } from "../slides/state";
import { errorText } from "../util/format";
import { AudioFiles } from "./audio_files";
import { followDeepLink } from "./deeplink";
import { SessionExport } from "./export";
import { FileChooser } from "./file_chooser";
import { dataRootPath, Library, sessionFilePath } from "./library";
import { valueOf } from "./loadable";
import { MarkerShortcut, type KeyValueStore } from "./marker_shortcut";
import { Marking } from "./marking";
import { ModelManager } from "./models";
import { Playback } from "./playback";
import { Recorder } from "./recorder";
import { Router, type Route } from "./router";
import { SearchIndex, SearchQuery, type IndexFiles } from "./search";
import { CurrentSession } from "./session";
import { SessionLogs, type LogFiles } from "./session_logs";
import { Setup } from "./setup";
import { Shortcuts } from "./shortcuts";
import { Toasts } from "./toasts";
import { Transcription } from "./transcription";
import { TypedNotes } from "./typed_notes";

// How long after the start the PDF library starts by itself (see run()).
const warmSlidesAfterMs = 1000;

export class AppModel {
  readonly library: Library;
  readonly session: CurrentSession;
  readonly recorder: Recorder;
  readonly router: Router;
  readonly searchIndex: SearchIndex;
  readonly search: SearchQuery;
  readonly typedNotes: TypedNotes;
  readonly slides: Slides;
  readonly marking: Marking;
  readonly markerShortcut: MarkerShortcut;
  readonly shortcuts = new Shortcuts();
  readonly toasts = new Toasts();
  readonly playback: Playback;
  readonly transcription: Transcription;
  readonly models: ModelManager;
  readonly audioFiles: AudioFiles;
  readonly chooser: FileChooser;
  readonly exports: SessionExport;
  readonly setup: Setup;

  constructor(
    readonly services: Services,
    win: Window,
    slideEngines: SlideEngines = realSlideEngines,
  ) {
    this.library = new Library(services.api, services.audio, services.plugins.fs);
    this.session = new CurrentSession(services.api);
    this.recorder = new Recorder(services.api);
    this.router = new Router(win);
    this.slides = new Slides(this.slidesHost(), slideEngines);
    this.marking = new Marking(services.api, this.recorder, this.session);
    this.markerShortcut = new MarkerShortcut(
      services.plugins.globalShortcut,
      this.recorder,
      this.marking,
      this.toasts,
      pageStorage(win),
    );
    this.playback = new Playback(this.session);
    this.transcription = new Transcription(services.api, this.session, services.signIn);
    this.models = new ModelManager(services.api);
    this.audioFiles = new AudioFiles(services.files);
    this.chooser = new FileChooser(services.plugins.dialog);
    this.exports = new SessionExport(services.api, services.files);
    this.setup = new Setup(services.api, services.plugins.app);
    followPlayback(this.playback, this.slides, this.session);
    answerTokenRequests(services.api, services.signIn);
    const logs = new SessionLogs(logFiles(services, this.library));
    this.searchIndex = new SearchIndex(
      services.api,
      this.library,
      services.writes,
      this.recorder,
      indexFiles(services, this.library, logs),
    );
    this.typedNotes = new TypedNotes(this.library, logs, this.session);
    this.searchIndex.onLook(() => void this.typedNotes.look());
    this.search = new SearchQuery(
      services.api,
      this.searchIndex,
      (course, id) => this.library.holds(course, id),
      this.typedNotes,
    );
    this.followPlaces();
    this.followTakes();
    // Links of later launches; they wait until the lists are in.
    services.plugins.deepLink.onOpenUrl((links) => void this.whenStarted().then(() => this.follow(links)));
  }

  // The slides' view of the window: the route, the current session, the running take, the
  // program's clock and the notices.
  private slidesHost(): SlidesHost {
    const { router, session, recorder, toasts } = this;
    const api = this.services.api;
    return {
      onSessionScreen: computed(() => router.route.value.name === "session"),
      session,
      recordingInto: computed(() => (recorder.active.value ? recorder.take.value : null)),
      currentTimeMs: () => api.currentTimeMs(),
      notify: (text) => toasts.push(text),
      persistSlideOcr: (documentId, page, text) => api.persistSlideOcr(documentId, page, text),
    };
  }

  // A session address that names a place moves the open session there, once that session is
  // the current one (each address once, also when it is asked for again). A slide goes to the
  // slide viewer, which takes it when its deck is open; a time waits in the session until its
  // player is on screen (a session's player appears only while that session is current, once its
  // recording has been looked at), and the player seeks there.
  private followPlaces(): void {
    let applied: Route | null = null;
    effect(() => {
      const r = this.router.route.value;
      if (r === applied || r.name !== "session" || r.at === undefined) return;
      if (!this.session.is(r.course, r.sessionId)) return;
      applied = r;
      const at = r.at;
      if (at.kind === "page") this.slides.show(at.doc, at.page);
      else this.session.goTo(at);
    });
    let heard = 0;
    effect(() => {
      const p = this.session.place.value;
      if (p === null || p.seq <= heard || !this.playback.active.value) return;
      heard = p.seq;
      this.playback.seek(p.ms);
    });
  }

  // The recorder writes lines of its own into the current session's log: when a take begins
  // (a new one, or the audio continued) or ends, the log is read again, so that its takes split
  // where the program split them and a new take's markers are not shown with the earlier one's.
  private followTakes(): void {
    let was: boolean | null = null;
    effect(() => {
      const active = this.recorder.active.value;
      if (was !== null && was !== active && this.session.meta.peek() !== null) void this.session.loadEvents();
      was = active;
    });
  }

  // The last link that can be opened wins; each other one says why it was ignored.
  private async follow(links: string[] | string | null): Promise<void> {
    for (const link of typeof links === "string" ? [links] : (links ?? [])) {
      if (typeof link !== "string") continue;
      const outcome = await followDeepLink(link, this.library, this.router);
      if (!outcome.opened) this.toasts.push(outcome.notice, "info");
    }
  }

  private starting: Promise<void> | null = null;
  private started!: () => void;
  private readonly startedPromise = new Promise<void>((resolve) => (this.started = resolve));

  // For the tests' checks; the views ask through the parts above.
  get api() {
    return this.services.api;
  }

  // Settles when start() has finished.
  whenStarted(): Promise<void> {
    return this.startedPromise;
  }

  // The first loads: the data root (the first answer), the recorder, the lists, and the session
  // the program already holds as current (after a reload of the page, a take may be running).
  start(): Promise<void> {
    this.starting ??= this.run().finally(() => this.started());
    return this.starting;
  }

  private async run(): Promise<void> {
    const shortcut = this.markerShortcut.start();
    // Everything the first screen shows is asked for at once, the data root first (the first
    // answer): each question waiting for the one before it cost the start a round trip each.
    // The PDF worker's script takes a third of a second to load and compile, on a thread of its
    // own: it starts with the first answer in (the program serves the script meanwhile, which
    // would hold up that answer), so that a deck opened right after the start does not wait for it.
    const root = this.library.loadRoot().then(() => {
      performance.mark("first-answer");
      this.slides.prestart();
    });
    const lists = this.library.refresh();
    const recorder = this.recorder.refresh().catch((e) => {
      this.toasts.push(`The recording state could not be read: ${errorText(e)}`);
    });
    const current = this.api.currentSession().catch(() => null);
    // A transcription may already run (after a reload of the page).
    const transcription = this.transcription.check();
    await root;
    await lists;
    performance.mark("lists-answered");
    await recorder;
    await transcription;
    this.adoptProgramCurrent(await current);
    await shortcut;
    // (The sessions' files are first looked at when the search screen opens, not at start.)
    void this.searchIndex.refresh();
    void this.startLinks();
    // The PDF library and its worker take a good part of a second to start: they start a moment
    // after the first screen is in, while the student reads it, so the first deck opened from
    // there is drawn without that wait.
    setTimeout(() => this.slides.warm(), warmSlidesAfterMs);
  }

  // The link the program was started with, where the deep-link layer has one.
  private async startLinks(): Promise<void> {
    let links: string[] | null;
    try {
      links = await this.services.plugins.deepLink.getCurrent();
    } catch {
      return;
    }
    await this.follow(links);
  }

  private adoptProgramCurrent(dir: string | null): void {
    const root = valueOf(this.library.root.value);
    if (dir === null || root === undefined || this.session.meta.value !== null) return;
    const rel = dir.startsWith(root) ? dir.slice(root.length).replace(/^[/\\]+/, "") : "";
    const [course, id, ...more] = rel.split(/[/\\]/);
    if (!course || !id || more.length > 0) return;
    const meta = this.library.find(course, id);
    if (meta === undefined) return;
    this.session.adopt(meta);
    if (this.recorder.active.value) this.recorder.take.value = meta;
  }
}

// A text file of the data root through the fs plug-in; null when it cannot be read.
async function readOrNull(services: Services, path: string): Promise<string | null> {
  try {
    return await services.plugins.fs.readTextFile(path);
  } catch {
    return null;
  }
}

// The sessions' event logs, measured and read through the asset scheme: its files are opened
// beside the command thread, so a look over hundreds of logs leaves the student's commands (a
// search) nothing to wait behind.
function logFiles(services: Services, library: Library): LogFiles {
  return {
    path: (m) => {
      const r = valueOf(library.root.value);
      return r === undefined ? null : sessionFilePath(r, m, eventsFileName);
    },
    size: services.files.size === undefined ? undefined : (path) => services.files.size!(path),
    text: (path) => services.files.text(path, { fresh: true }).catch(() => null),
  };
}

// The index's manifest and the sessions' files, read through the fs plug-in inside the data root.
// A file's passages are counted once per size (asked of the asset scheme, one byte), so a later
// look reads only the files that changed; the event logs go through the window's one cache of
// them, which counts their passages by the index's rule (countLogChunks) in the same read that
// finds their typed notes.
function indexFiles(services: Services, library: Library, logs: SessionLogs): IndexFiles {
  const readOrNullHere = (path: string) => readOrNull(services, path);
  const counted = new Map<string, { size: number; count: number }>();
  const root = () => valueOf(library.root.value);
  return {
    manifest: async () => {
      const r = root();
      if (r === undefined) return null;
      return readOrNullHere(dataRootPath(r, indexFolderName, manifestFileName));
    },
    newLook: () => logs.newLook(),
    read: async (m, name, count) => {
      if (name === eventsFileName) return (await logs.summary(m, true))?.chunks ?? null;
      const r = root();
      if (r === undefined) return null;
      const path = sessionFilePath(r, m, name);
      const size =
        services.files.size === undefined ? undefined : await services.files.size(path).catch(() => undefined);
      if (size === null) return null;
      const known = counted.get(path);
      if (size !== undefined && known !== undefined && known.size === size) return known.count;
      const text = await readOrNullHere(path);
      if (text === null) return null;
      const n = count(text);
      if (size !== undefined) counted.set(path, { size, count: n });
      return n;
    },
  };
}

// The page's storage, where the window has one (a page of an opaque origin has none).
function pageStorage(win: Window): KeyValueStore | null {
  try {
    return win.localStorage;
  } catch {
    return null;
  }
}

export const AppContext = createContext<AppModel | null>(null);

export function useApp(): AppModel {
  const m = useContext(AppContext);
  if (m === null) throw new Error("useApp outside the app");
  return m;
}
