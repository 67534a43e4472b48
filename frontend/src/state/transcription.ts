// The one transcription job of the program as this window follows it: whether one runs and with
// which back end, its progress and estimate, how it ended, and which session it writes into.
// It lives as long as the window, so a job started on the session screen keeps its progress
// when the student goes elsewhere and comes back.
import { signal } from "@preact/signals";
import type { Api, Backend, Provider, SessionMeta, SignIn, TranscribeProgress, TranscriptionSettings } from "../api";
import { RateTracker } from "./progress";
import type { CurrentSession } from "./session";

export type JobOutcome = "done" | "stopped" | "failed" | "ended";

// While a job runs: how often the window asks whether it still does (answered at once by the
// program) and reads the transcript lines written so far.
const stateEveryMs = 1000;
const linesEveryMs = 2000;

export class Transcription {
  // The running job's back end; null when none runs.
  readonly backend = signal<Backend | null>(null);
  readonly progress = signal<TranscribeProgress | null>(null);
  // The job's failure, from "whisper-transcribe-error".
  readonly error = signal<string | null>(null);
  readonly outcome = signal<JobOutcome | null>(null);
  readonly stopping = signal(false);
  // False from the job's end until the transcript has been read again, so its outcome ("N lines in
  // the transcript") never counts the lines of before.
  readonly linesRead = signal(true);
  // The session the job writes into; null when the job was started before this window opened.
  readonly session = signal<SessionMeta | null>(null);
  readonly tracker = new RateTracker();

  private timer: ReturnType<typeof setInterval> | null = null;
  private inFlight = false;
  private lastLines = 0;

  constructor(
    private readonly api: Api,
    private readonly current: CurrentSession,
    private readonly signIn: SignIn,
    private readonly now: () => number = () => performance.now(),
  ) {
    api.onWhisperTranscribeProgress((p) => this.progressed(p));
    api.onWhisperTranscribeError((e) => {
      this.error.value = e.message;
      this.outcome.value = "failed";
      void this.check();
    });
  }

  // Whether the job writes into this session (also when it is not known where it writes: then the
  // session shown is the best guess).
  writesInto(course: string, sessionId: string): boolean {
    const s = this.session.value;
    return s === null ? this.current.is(course, sessionId) : s.course === course && s.session_id === sessionId;
  }

  // Why a cloud transcription cannot start here (no sign-in); null when it can.
  get cloudBlocked(): string | null {
    return this.signIn.available ? null : this.signIn.reason;
  }

  // The back end the student chose for transcriptions (the program keeps it). Throws the
  // program's text.
  settings(): Promise<TranscriptionSettings> {
    return this.api.getTranscriptionSettings();
  }

  // Throws the program's text.
  async setProvider(provider: Provider): Promise<void> {
    await this.api.setTranscriptionProvider(provider);
  }

  // Starts a job as start() does, a cloud one with the signed-in student's token.
  async startSignedIn(backend: Backend, session: SessionMeta): Promise<void> {
    const clerkToken = backend === "whisper" ? undefined : ((await this.signIn.token()) ?? undefined);
    await this.start(backend, session, { clerkToken });
  }

  // Starts a job on the current session. Throws the program's text. The first progress event may
  // come before the command's answer, so the job's records are set up before it is sent.
  async start(
    backend: Backend,
    session: SessionMeta,
    cloud: { clerkToken?: string; proxyUrl?: string } = {},
  ): Promise<void> {
    this.session.value = session;
    this.progress.value = null;
    this.error.value = null;
    this.outcome.value = null;
    this.tracker.begin(this.now());
    try {
      await this.api.startTranscription({
        backend,
        clerkToken: cloud.clerkToken ?? null,
        proxyUrl: cloud.proxyUrl ?? null,
      });
    } catch (e) {
      // Refused, perhaps because a job started elsewhere runs: follow that one.
      void this.check();
      throw e;
    }
    this.backend.value = backend;
    this.startPolling();
  }

  // Stops the job; the program answers once the piece of audio under way is finished. Throws the
  // program's text.
  async stop(): Promise<void> {
    if (this.backend.value === null) return;
    this.stopping.value = true;
    try {
      await this.api.stopTranscription();
      if (this.outcome.value === null) this.outcome.value = "stopped";
      this.ended();
    } finally {
      this.stopping.value = false;
    }
  }

  private progressed(p: TranscribeProgress): void {
    // A job this window did not start (started before a reload of the page): follow it too.
    if (this.backend.value === null && this.outcome.value === null) void this.check();
    this.progress.value = p;
    this.tracker.report(this.now(), p.current_ms);
    if (p.done && this.outcome.value === null) this.outcome.value = "done";
    void this.reloadLines();
  }

  // Asks the program whether a job runs (at start, and when a screen that shows it comes back).
  async check(): Promise<void> {
    if (this.inFlight) return;
    this.inFlight = true;
    try {
      const b = await this.api.transcriptionState();
      if (b !== null) {
        if (this.backend.value === null) {
          this.backend.value = b;
          if (this.outcome.value !== "failed") this.outcome.value = null;
        }
        this.startPolling();
      } else if (this.backend.value !== null && !this.stopping.value) {
        // (A stop takes the job out of the program's slot at once; its own answer ends it here.)
        if (this.outcome.value === null) this.outcome.value = this.progress.value?.done ? "done" : "ended";
        this.ended();
      }
    } catch {
      // A missed answer is made good by the next one.
    } finally {
      this.inFlight = false;
    }
    if (this.timer !== null && this.now() - this.lastLines >= linesEveryMs) void this.reloadLines();
  }

  private ended(): void {
    this.linesRead.value = false;
    this.backend.value = null;
    this.stopPolling();
    void this.reloadLines().finally(() => {
      this.linesRead.value = true;
    });
  }

  private reloadLines(): Promise<void> {
    this.lastLines = this.now();
    const s = this.session.value;
    if (s !== null && !this.current.is(s.course, s.session_id)) return Promise.resolve();
    if (this.current.meta.value === null) return Promise.resolve();
    return this.current.loadEvents();
  }

  private startPolling(): void {
    if (this.timer !== null) return;
    this.timer = setInterval(() => void this.check(), stateEveryMs);
  }

  private stopPolling(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  dispose(): void {
    this.stopPolling();
  }
}
