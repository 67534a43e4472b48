// What the student does with a session's take from its live panel, and what each action said:
// Record (asking first when audio.wav holds a take), continuing it or starting a new take, Pause
// and Resume, Stop (asked first), and importing an audio file instead. One action runs at a time;
// a failure keeps the program's text for the control that was pressed, and the controls stay
// usable. A start that did not continue the audio that was there says where that audio went.
import { signal } from "@preact/signals";
import type { AudioInfo, RecordingState, SessionMeta } from "../../../api";
import type { AppModel } from "../../../state/app";
import { valueOf } from "../../../state/loadable";
import type { ArchivedTake } from "../../../state/takes";
import { errorText, formatDuration } from "../../../util/format";
import { continued, formatName, newArchive } from "../takes";

export type Busy = null | "starting" | "pausing" | "resuming" | "stopping" | "importing";

export const failedTo: Record<Exclude<Busy, null>, string> = {
  starting: "Recording did not start",
  pausing: "Could not pause",
  resuming: "Could not resume",
  stopping: "Could not stop",
  importing: "Import failed",
};

// The question the panel waits on: the take already in audio.wav (continue it or start anew), or
// whether to stop.
export type Asking = null | { kind: "take"; existing: AudioInfo } | { kind: "stop" };

// What became of the audio that was in audio.wav when a take started that did not continue it:
// `kept` is the archive the start moved it to, where that could be told.
export function earlierAudioText(
  fresh: boolean,
  existing: AudioInfo,
  started: RecordingState,
  kept: string | null,
): string {
  const where =
    kept !== null
      ? `The earlier ${formatDuration(existing.duration_ms)} of audio is kept as ${kept}`
      : `The earlier ${formatDuration(existing.duration_ms)} of audio is kept in the session folder`;
  const mic = formatName(started);
  const was = formatName(existing);
  return fresh
    ? `A new take started. ${where}, listed under Earlier takes.`
    : `A new take started instead of continuing: the microphone records ${mic || "in another format"}, the earlier audio is ${was || "in another format"}. ${where}, listed under Earlier takes.`;
}

export class TakeActions {
  readonly busy = signal<Busy>(null);
  // What failed (the control the student pressed) and the program's text.
  readonly error = signal<{ what: string; text: string } | null>(null);
  readonly importError = signal<string | null>(null);
  readonly note = signal<string | null>(null);
  readonly asking = signal<Asking>(null);
  // The stopped take's length, shown until the file's own length is read.
  readonly stoppedMs = signal<number | null>(null);
  // What a start did to the audio that was there: said at once, kept until the next action.
  readonly takeNote = signal<string | null>(null);
  // Set once a take began here (or audio was imported): the log as loaded still ends with the
  // earlier take, which is then no longer one that ended without Stop.
  readonly interruptedSeen = signal(false);

  constructor(private readonly app: Pick<AppModel, "recorder" | "session" | "library" | "chooser">) {}

  record(meta: SessionMeta): Promise<void> {
    const { recorder, session } = this.app;
    return this.run("starting", async () => {
      const existing = await session.audioNow();
      if (existing.exists) this.asking.value = { kind: "take", existing };
      else {
        await recorder.start(true, meta);
        this.interruptedSeen.value = true;
        void session.loadAudio();
      }
    });
  }

  // The answer to "This session already has a recording": continue it, or a new take (`fresh`).
  async start(meta: SessionMeta, fresh: boolean, existing: AudioInfo): Promise<void> {
    const { recorder, session, library } = this.app;
    const got: { before: ArchivedTake[] | null; started: RecordingState | null } = { before: null, started: null };
    await this.run("starting", async () => {
      this.asking.value = null;
      got.before = await this.listTakes(meta);
      got.started = await recorder.start(fresh, meta);
      // The log as loaded still ends with the earlier take: this one is said from here on.
      this.interruptedSeen.value = true;
      library.forgetAudioLength(meta.course, meta.session_id);
      void session.loadAudio();
    });
    // The take runs and its controls are free; what became of the earlier audio is said next.
    const s = got.started;
    if (s === null || !existing.exists || (!fresh && continued(existing, s))) return;
    const after = await this.listTakes(meta);
    const kept = got.before !== null && after !== null ? newArchive(got.before, after) : null;
    this.takeNote.value = earlierAudioText(fresh, existing, s, kept);
  }

  // For the panel of the session whose take runs.
  pauseOrResume(): void {
    const { recorder } = this.app;
    if (recorder.paused.value) void this.run("resuming", () => recorder.resume());
    else void this.run("pausing", () => recorder.pause());
  }

  askStop(): void {
    this.asking.value ??= { kind: "stop" };
  }

  dismissQuestion(): void {
    this.asking.value = null;
  }

  stop(meta: SessionMeta): Promise<void> {
    const { recorder, session, library } = this.app;
    return this.run("stopping", async () => {
      this.asking.value = null;
      const s = await recorder.stop();
      this.stoppedMs.value = s.elapsed_ms;
      library.forgetAudioLength(meta.course, meta.session_id);
      // The file gets the last few milliseconds after the stop; the timer and this note both say
      // what the file holds.
      await session.loadAudio();
      if (session.audio.value.state === "ready") this.stoppedMs.value = null;
      const info = valueOf(session.audio.value);
      this.note.value = `Recording saved: ${formatDuration(info?.exists ? info.duration_ms : s.elapsed_ms)}.`;
    });
  }

  async importAudio(meta: SessionMeta): Promise<void> {
    const { recorder, session, library, chooser } = this.app;
    this.importError.value = null;
    this.note.value = null;
    this.takeNote.value = null;
    let path: string | null;
    try {
      path = await chooser.audioFile("Audio file for this session");
    } catch (e) {
      this.importError.value = errorText(e);
      return;
    }
    if (path === null) return;
    this.busy.value = "importing";
    try {
      const r = await recorder.importAudio(path);
      this.interruptedSeen.value = true;
      this.note.value =
        `Imported ${formatDuration(r.duration_ms)} of audio.` +
        (r.archived_previous ? ` The earlier recording is kept as ${r.archived_previous}.` : "");
      this.stoppedMs.value = null;
      library.forgetAudioLength(meta.course, meta.session_id);
      void session.loadAudio();
      // The import's line begins a take of its own in the log.
      void session.loadEvents();
    } catch (e) {
      this.importError.value = errorText(e);
    } finally {
      this.busy.value = null;
    }
  }

  dismissInterrupted(): void {
    this.interruptedSeen.value = true;
  }

  private async run(what: Exclude<Busy, null>, f: () => Promise<unknown>): Promise<void> {
    if (this.busy.value !== null) return;
    this.busy.value = what;
    this.error.value = null;
    this.note.value = null;
    this.takeNote.value = null;
    try {
      await f();
    } catch (e) {
      this.error.value = { what: failedTo[what], text: errorText(e) };
    } finally {
      this.busy.value = null;
    }
  }

  // The session folder's archived takes, or null when it cannot be read (the start goes on).
  private async listTakes(meta: SessionMeta): Promise<ArchivedTake[] | null> {
    try {
      return await this.app.library.archivedTakes(meta);
    } catch {
      return null;
    }
  }
}
