// jsdom has no media playback and no canvas: a stand-in <audio> that plays when asked, reports
// the length it is given, and moves on when a test says so.
import { vi } from "vitest";

type Stub = HTMLMediaElement & { _paused?: boolean; _duration?: number };

export function stubMedia(durationS = 600): void {
  vi.spyOn(HTMLMediaElement.prototype, "paused", "get").mockImplementation(function (this: Stub) {
    return this._paused ?? true;
  });
  vi.spyOn(HTMLMediaElement.prototype, "duration", "get").mockImplementation(function (this: Stub) {
    return this._duration ?? durationS;
  });
  vi.spyOn(HTMLMediaElement.prototype, "play").mockImplementation(function (this: Stub) {
    this._paused = false;
    this.dispatchEvent(new Event("play"));
    return Promise.resolve();
  });
  vi.spyOn(HTMLMediaElement.prototype, "pause").mockImplementation(function (this: Stub) {
    if (this._paused === false) {
      this._paused = true;
      this.dispatchEvent(new Event("pause"));
    }
  });
  vi.spyOn(HTMLCanvasElement.prototype, "getContext").mockImplementation(() => null);
}

// The element's head has been read: its length is known.
export function loadMetadata(): HTMLAudioElement {
  const a = document.querySelector("audio")!;
  a.dispatchEvent(new Event("loadedmetadata"));
  return a;
}

// Playback has reached `s` seconds.
export function playTo(s: number): void {
  const a = document.querySelector("audio")!;
  a.currentTime = s;
  a.dispatchEvent(new Event("timeupdate"));
}
