// The recorder as the window sees it: the last answered state, the position on the recording
// timeline while a take runs, and which session the take belongs to.
import { computed, signal } from "@preact/signals";
import type { Api, RecordingState, SessionMeta } from "../api";

const positionEveryMs = 200;
// Every so many position reads, the whole state is read again, so a take that ended elsewhere
// (a write error, another window) does not stay "recording" here.
const stateEvery = 5;

export class Recorder {
  readonly state = signal<RecordingState | null>(null);
  readonly positionMs = signal(0);
  readonly take = signal<SessionMeta | null>(null);
  readonly active = computed(() => this.state.value?.is_recording === true);
  readonly paused = computed(() => this.state.value?.is_paused === true);
  // A take records now (not paused).
  readonly live = computed(() => this.active.value && !this.paused.value);

  private timer: ReturnType<typeof setInterval> | null = null;
  private ticks = 0;
  private inFlight = false;
  // Bumped by every answer of a command of ours, so a poll sent before it cannot undo it.
  private epoch = 0;

  constructor(private readonly api: Api) {}

  // Reads the state once (at start-up the window may find a take already running).
  async refresh(): Promise<void> {
    this.apply(await this.api.recordingState());
  }

  // Each throws the program's text and leaves the state as it was.
  async start(fresh: boolean, session: SessionMeta): Promise<RecordingState> {
    const s = await this.api.startRecording(fresh);
    this.take.value = session;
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
    return s;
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
