// The recorder as the window sees it: the last answered state, the position on the recording
// timeline while a take runs, which session the take belongs to, and a take that stopped being
// saved while it ran.
import { computed, signal } from "@preact/signals";
import type { Api, ImportResult, RecordingState, SavingStopped, SessionMeta } from "../api";
import { formatDuration } from "../util/format";

const positionEveryMs = 200;
// Every so many position reads, the whole state is read again, so a take that ended elsewhere
// (a write error, another window) does not stay "recording" here.
const stateEvery = 5;

// A take that stopped being saved, as the program told it, with the session it was recorded in.
export type UnsavedTake = SavingStopped & { take: SessionMeta | null };

function why(s: SavingStopped): string {
  switch (s.reason) {
    case "disk_full":
      return "the disk is full";
    case "file_size_limit":
      return "audio.wav reached the largest file size this system allows";
    case "wav_size_limit":
      return "audio.wav reached the 4 GiB limit of a WAV file";
    case "device_gone":
      return "the microphone is no longer available";
    default:
      return `audio.wav could not be written (${s.text.replace(/^recording stopped early: /, "")})`;
  }
}

// "Recording stopped at 1:02: the disk is full."
export function stoppedAtText(s: SavingStopped): string {
  return `Recording stopped at ${formatDuration(s.saved_ms)}: ${why(s)}.`;
}

// What the student reads where the take is shown: why, and how much is kept.
export function stoppedSavingText(s: SavingStopped): string {
  return `${stoppedAtText(s)} Everything up to ${formatDuration(s.saved_ms)} is saved.`;
}

export class Recorder {
  readonly state = signal<RecordingState | null>(null);
  readonly positionMs = signal(0);
  readonly take = signal<SessionMeta | null>(null);
  readonly active = computed(() => this.state.value?.is_recording === true);
  readonly paused = computed(() => this.state.value?.is_paused === true);
  // The take that stopped being saved, kept after it has been stopped until the student starts
  // another or sets the notice aside.
  readonly stoppedSaving = signal<UnsavedTake | null>(null);
  // A take records now (not paused) and its audio is being saved.
  readonly live = computed(() => this.active.value && !this.paused.value && this.stoppedSaving.value === null);

  private timer: ReturnType<typeof setInterval> | null = null;
  private ticks = 0;
  private inFlight = false;
  // Bumped by every answer of a command of ours, so a poll sent before it cannot undo it.
  private epoch = 0;
  // A take that stopped being saved is stopped once, here, so that it does not go on looking like
  // a recording; its notice stays.
  private stopping: Promise<void> | null = null;

  constructor(private readonly api: Api) {}

  // Reads the state once (at start-up the window may find a take already running).
  async refresh(): Promise<void> {
    this.apply(await this.api.recordingState());
  }

  // Each throws the program's text and leaves the state as it was.
  async start(fresh: boolean, session: SessionMeta): Promise<RecordingState> {
    const s = await this.api.startRecording(fresh);
    this.take.value = session;
    this.stoppedSaving.value = null;
    this.stopping = null;
    return this.apply(s);
  }
  async pause(): Promise<RecordingState> {
    return this.apply(await this.api.pauseRecording());
  }
  async resume(): Promise<RecordingState> {
    return this.apply(await this.api.resumeRecording());
  }
  async stop(): Promise<RecordingState> {
    return this.apply(await this.api.stopRecording());
  }

  // Makes an audio file the current session's recording instead of a take (the audio that was
  // there is moved aside). Throws the program's text.
  importAudio(path: string): Promise<ImportResult> {
    return this.api.importAudio(path);
  }

  // Sets the notice of a take that stopped being saved aside.
  dismissStoppedSaving(): void {
    this.stoppedSaving.value = null;
  }

  dispose(): void {
    this.stopPolling();
  }

  private apply(s: RecordingState): RecordingState {
    this.epoch++;
    this.state.value = s;
    this.positionMs.value = s.elapsed_ms;
    if (s.is_recording) this.startPolling();
    else {
      this.stopPolling();
      this.take.value = null;
    }
    if (s.is_recording && s.stopped_saving) void this.endUnsaved(s.stopped_saving);
    return s;
  }

  // The take no longer saves: said at once, and stopped, so that the screen does not show a
  // recording that keeps nothing. A write failure is Stop's error as well, which is expected here.
  private endUnsaved(s: SavingStopped): Promise<void> {
    if (this.stopping !== null) return this.stopping;
    this.stoppedSaving.value = { ...s, take: this.take.value };
    this.stopping = (async () => {
      try {
        this.apply(await this.api.stopRecording());
      } catch {
        // Stopped all the same (the program ends a take whose Stop reports its write error);
        // what remains running, if anything, the next poll reads.
        try {
          this.apply(await this.api.recordingState());
        } catch {
          // As above.
        }
      }
    })();
    return this.stopping;
  }

  private startPolling(): void {
    if (this.timer !== null) return;
    this.ticks = 0;
    this.timer = setInterval(() => void this.tick(), positionEveryMs);
  }

  private stopPolling(): void {
    if (this.timer !== null) clearInterval(this.timer);
    this.timer = null;
  }

  private async tick(): Promise<void> {
    if (this.inFlight) return;
    this.inFlight = true;
    const sent = this.epoch;
    try {
      if (++this.ticks % stateEvery === 0) {
        const s = await this.api.recordingState();
        if (this.timer !== null && sent === this.epoch) this.apply(s);
      } else {
        const ms = await this.api.currentTimeMs();
        if (this.timer !== null && sent === this.epoch) this.positionMs.value = ms;
      }
    } catch {
      // A missed read is made good by the next one.
    } finally {
      this.inFlight = false;
    }
  }
}
