// Playing back the current session's recording: where the player stands, whether it plays, its
// speed, and the slide that goes with the position. The player component owns the <audio>
// element and hands it over while it is on screen; everything else (transcript, timeline, keys,
// markers) seeks and reads through here.
import { computed, signal } from "@preact/signals";
import type { SlideChange } from "./event_log";
import { slideAt } from "./review";
import type { CurrentSession } from "./session";

// The part of an HTMLMediaElement the player drives.
export interface Media {
  currentTime: number;
  readonly duration: number;
  readonly paused: boolean;
  readonly seeking: boolean;
  readonly readyState: number;
  playbackRate: number;
  play(): Promise<void> | void;
  pause(): void;
}

// WebKitGTK's media engine can lose a play asked for while it is still settling a seek (the
// element's start position, or a click on a transcript line just before): the element then says
// it plays, has the data, and stands still. A player that stands still that long while it says
// so is paused and started again, a few times at most for one press of Play; after that it is
// paused and says so, rather than showing Pause over a clock that does not move.
const stallMs = 2000;
const maxRestarts = 3;
const haveFutureData = 3;
// How far the playing position moves before the screen follows: about a pixel of the widest
// waveform (a two-thousandth of the recording), at least every half second, so the clock and
// the transcript's current line stay on time, and at most four times a second: where the window
// is drawn in software, each following costs a drawing of the clock, the scrubber, the waveform
// and the playhead, and a short take followed at every frame cost the page half a processor
// (composited, two).
export function followStepMs(durationMs: number): number {
  return Math.min(500, Math.max(250, durationMs / 2000));
}

// How often a playing recording's position is read: well under the step, so the screen follows
// soon after the position has moved by it; a read that passes nothing on draws nothing.
export const followReadMs = 50;

export const stalledText = "The recording did not move on after Play. Press Play to try again.";

export const playbackRates = [0.75, 1, 1.25, 1.5, 1.75, 2] as const;

export class Playback {
  readonly positionMs = signal(0);
  // The length the program measured (audio_info) until the element knows better.
  readonly durationMs = signal(0);
  readonly playing = signal(false);
  readonly rate = signal(1);
  readonly error = signal<string | null>(null);
  // True while a player for the current session is on screen.
  readonly active = signal(false);
  // True while the part of the recording needed now is being read.
  readonly loading = signal(false);

  private media: Media | null = null;
  private key: string | null = null;
  // Where the element last stood while playing, since when, and how often it was started again.
  private still = { ms: -1, since: 0 };
  private restarts = 0;

  // The slide that was on screen at the playing position, for the slide viewer to follow: it
  // changes only when playback (or a seek) crosses a slide change, so a page the student turns to
  // by hand stays until then. Null while no player is on screen, before the first change and in
  // a session without slide changes: the viewer then stays where the student put it.
  readonly followedSlide = computed<SlideChange | null>(() => {
    if (!this.active.value) return null;
    return slideAt(this.session.slideChanges.value, this.positionMs.value);
  });

  constructor(
    // The take it plays: where its player stands, and its slide changes to follow.
    private readonly session: Pick<CurrentSession, "playhead" | "slideChanges">,
    private readonly now: () => number = () => performance.now(),
  ) {}

  // The player of a session's recording is on screen (`key` names the session and the file's
  // version). The position is kept when the same recording comes back.
  attach(media: Media, key: string, durationMs: number): void {
    this.media = media;
    if (this.key !== key) {
      this.key = key;
      this.positionMs.value = 0;
      this.playing.value = false;
    }
    this.error.value = null;
    this.loading.value = false;
    this.durationMs.value = durationMs;
    media.playbackRate = this.rate.value;
    if (this.positionMs.value > 0) this.setElementTime(this.positionMs.value);
    this.active.value = true;
    this.session.playhead.value = this.positionMs.value;
  }

  detach(media: Media): void {
    if (this.media !== media) return;
    media.pause();
    this.media = null;
    this.playing.value = false;
    this.active.value = false;
  }

  seek(ms: number): void {
    const end = this.durationMs.value;
    const to = Math.max(0, end > 0 ? Math.min(ms, end) : ms);
    this.positionMs.value = to;
    this.session.playhead.value = to;
    this.setElementTime(to);
  }

  skip(deltaMs: number): void {
    this.seek(this.positionMs.value + deltaMs);
  }

  toggle(): void {
    const m = this.media;
    if (m === null) return;
    if (m.paused) this.play();
    else m.pause();
  }

  play(): void {
    this.restarts = 0;
    this.start();
  }

  private start(): void {
    const m = this.media;
    if (m === null) return;
    this.still = { ms: -1, since: this.now() };
    this.error.value = null;
    const end = this.durationMs.value;
    // At the end, playing again starts from the beginning.
    if (end > 0 && this.positionMs.value >= end) this.seek(0);
    const p = m.play();
    if (p && typeof p.catch === "function") {
      p.catch((e: unknown) => {
        // A pause that interrupts the start is not a failure.
        if (e instanceof DOMException && e.name === "AbortError") return;
        this.error.value = e instanceof Error ? e.message : String(e);
      });
    }
  }

  setRate(r: number): void {
    this.rate.value = r;
    if (this.media !== null) this.media.playbackRate = r;
  }

  // One step along playbackRates; stays at either end.
  stepRate(dir: 1 | -1): void {
    const i = playbackRates.findIndex((r) => r >= this.rate.value - 1e-9);
    const at = i < 0 ? playbackRates.length - 1 : i;
    this.setRate(playbackRates[Math.max(0, Math.min(playbackRates.length - 1, at + dir))]);
  }

  // From the element's events.
  timeChanged(): void {
    const m = this.media;
    if (m !== null) this.passOn(m, Math.round(m.currentTime * 1000));
  }

  // Every `followReadMs` while playing, and at the element's own time events. The position is passed
  // on only once it has moved by `followStepMs`: each change redraws the clock, the scrubber,
  // the waveform and the playhead, and where the window is drawn in software, every drawing
  // costs much the same whatever changed: at every frame of an hour's playback that was two
  // processors. A seek, a pause or the end pass the position on at once (timeChanged).
  followFrame(): void {
    const m = this.media;
    if (m === null) return;
    const ms = Math.round(m.currentTime * 1000);
    if (Math.abs(ms - this.positionMs.peek()) >= followStepMs(this.durationMs.peek())) this.passOn(m, ms);
    else this.watchStill(m, ms);
  }

  private passOn(m: Media, ms: number): void {
    this.positionMs.value = ms;
    this.session.playhead.value = ms;
    this.watchStill(m, ms);
  }

  // Called with every reading of the position (each `followReadMs` while playing).
  private watchStill(m: Media, ms: number): void {
    const t = this.now();
    const stuck = !m.paused && !m.seeking && m.readyState >= haveFutureData && !this.loading.value;
    if (!stuck || ms !== this.still.ms) {
      this.still = { ms, since: t };
      return;
    }
    if (t - this.still.since < stallMs) return;
    m.pause();
    if (this.restarts >= maxRestarts) {
      this.error.value = stalledText;
      return;
    }
    this.restarts++;
    this.start();
  }

  // The element has read the file's head: its length, and the place to resume from.
  durationKnown(): void {
    const m = this.media;
    if (m === null) return;
    if (Number.isFinite(m.duration) && m.duration > 0) this.durationMs.value = Math.round(m.duration * 1000);
    if (Math.abs(m.currentTime * 1000 - this.positionMs.value) > 250) this.setElementTime(this.positionMs.value);
  }

  playStateChanged(): void {
    this.playing.value = this.media !== null && !this.media.paused;
  }

  loadingChanged(on: boolean): void {
    this.loading.value = on;
  }

  failed(text: string): void {
    this.error.value = text;
    this.playing.value = false;
  }

  private setElementTime(ms: number): void {
    const m = this.media;
    if (m === null) return;
    try {
      m.currentTime = ms / 1000;
    } catch {
      // Before the element has read the file's head a seek may be refused; durationKnown() seeks
      // again then.
    }
  }
}
