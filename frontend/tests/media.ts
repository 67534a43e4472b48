// jsdom has no media playback and no canvas: a stand-in <audio> that "loads" a source at once,
// plays when asked and moves on when a test says so.
import { vi } from "vitest";

type Stub = HTMLMediaElement & { _paused?: boolean };

export function stubMedia(): void {
  const src = Object.getOwnPropertyDescriptor(HTMLMediaElement.prototype, "src")!;
  vi.spyOn(HTMLMediaElement.prototype, "src", "set").mockImplementation(function (this: Stub, v: string) {
    src.set!.call(this, v);
    this._paused = true;
    queueMicrotask(() => this.dispatchEvent(new Event("loadedmetadata")));
  });
  vi.spyOn(HTMLMediaElement.prototype, "paused", "get").mockImplementation(function (this: Stub) {
    return this._paused ?? true;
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

export function audioElement(): HTMLAudioElement {
  return document.querySelector("audio")!;
}

// Playback has reached `s` seconds.
export function playTo(s: number): void {
  const a = audioElement();
  a.currentTime = s;
  a.dispatchEvent(new Event("timeupdate"));
}

// A canonical PCM WAV of silence: 8-bit mono at `rate`, `seconds` long.
export function silentWav(seconds: number, rate = 4000): Uint8Array<ArrayBuffer> {
  const data = seconds * rate;
  const b = new Uint8Array(44 + data).fill(128);
  const v = new DataView(b.buffer);
  const tag = (o: number, t: string) => [...t].forEach((c, i) => (b[o + i] = c.charCodeAt(0)));
  tag(0, "RIFF");
  v.setUint32(4, 36 + data, true);
  tag(8, "WAVE");
  tag(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, 1, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate, true);
  v.setUint16(32, 1, true);
  v.setUint16(34, 8, true);
  tag(36, "data");
  v.setUint32(40, data, true);
  return b;
}
