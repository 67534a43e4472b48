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

// A canonical 44-byte PCM WAV header followed by `frames` frames from `sample(i, channel)`.
export function wav(
  rate: number,
  channels: number,
  bits: 8 | 16,
  frames: number,
  sample: (i: number, ch: number) => number,
): Uint8Array<ArrayBuffer> {
  const bytes = bits / 8;
  const data = frames * channels * bytes;
  const b = new Uint8Array(44 + data);
  const v = new DataView(b.buffer);
  const put = (o: number, s: string) => [...s].forEach((c, i) => (b[o + i] = c.charCodeAt(0)));
  put(0, "RIFF");
  v.setUint32(4, 36 + data, true);
  put(8, "WAVE");
  put(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, channels, true);
  v.setUint32(24, rate, true);
  v.setUint32(28, rate * channels * bytes, true);
  v.setUint16(32, channels * bytes, true);
  v.setUint16(34, bits, true);
  put(36, "data");
  v.setUint32(40, data, true);
  for (let i = 0; i < frames; i++) {
    for (let c = 0; c < channels; c++) {
      const x = Math.max(-1, Math.min(1, sample(i, c)));
      const o = 44 + (i * channels + c) * bytes;
      if (bits === 16) v.setInt16(o, Math.round(x * 32767), true);
      else v.setUint8(o, Math.round(x * 127 + 128));
    }
  }
  return b;
}

// A canonical PCM WAV of silence: 8-bit mono at `rate`, `seconds` long.
export function silentWav(seconds: number, rate = 4000): Uint8Array<ArrayBuffer> {
  return wav(rate, 1, 8, seconds * rate, () => 0);
}
