// The input level while a take runs: the last ~100 ms of audio.wav, read a few times a second as
// one suffix range of the file (the recorder writes it out every 50 ms), and the loudness of
// those samples. Also the rule that turns a long near-silence into a warning.
import type { DataFiles } from "../api";

const headerBytes = 44;
// How much audio one reading covers, and how often the file is read.
export const levelWindowMs = 100;
export const levelEveryMs = 250;
// Below this peak (about −50 dBFS) nothing a microphone in a lecture hall picks up is arriving:
// a room's own noise is louder than that.
export const silencePeak = 0.003;
export const silenceWarnAfterMs = 20_000;
// The meter's scale in dBFS.
export const floorDb = -60;

export type Level = { peak: number; rms: number; clipped: boolean };

// The loudness of whole 16-bit little-endian frames (any partial frame at either end is left out):
// the loudest sample and the root mean square, both 0..1, and whether any sample sits at full
// scale.
export function levelOf(bytes: Uint8Array, channels: number): Level {
  const frame = 2 * Math.max(1, channels);
  const usable = bytes.length - (bytes.length % frame);
  const v = new DataView(bytes.buffer, bytes.byteOffset, usable);
  let peak = 0;
  let sum = 0;
  let clipped = false;
  const n = usable / 2;
  for (let o = 0; o < usable; o += 2) {
    const s = v.getInt16(o, true);
    if (s >= 32767 || s <= -32767) clipped = true;
    const a = Math.abs(s) / 32768;
    if (a > peak) peak = a;
    sum += a * a;
  }
  return { peak: Math.min(1, peak), rms: n === 0 ? 0 : Math.sqrt(sum / n), clipped };
}

// dBFS of a 0..1 value, never below the meter's floor.
export function dbOf(x: number): number {
  return x <= 0 ? floorDb : Math.max(floorDb, 20 * Math.log10(x));
}

// Of `bytes` read from offset `first` of a WAV file, the whole frames counted from the end of
// the header: the read may begin inside the header or a frame, and a write in progress may have
// left part of a frame at the end.
export function wholeFrames(bytes: Uint8Array, first: number, channels: number): Uint8Array {
  const frame = 2 * Math.max(1, channels);
  const start = first < headerBytes ? headerBytes - first : (frame - ((first - headerBytes) % frame)) % frame;
  const end = start + Math.floor(Math.max(0, bytes.length - start) / frame) * frame;
  return bytes.subarray(Math.min(start, bytes.length), end);
}

// Reads the last `ms` of audio of the recording at `path` in one request; null while the file
// holds no audio.
export async function readTail(
  files: DataFiles,
  path: string,
  rate: number,
  channels: number,
  ms = levelWindowMs,
): Promise<Level | null> {
  const frame = 2 * Math.max(1, channels);
  const want = Math.max(1, Math.round((rate * ms) / 1000)) * frame;
  if (files.tail === undefined) throw new Error("the end of the recording cannot be read");
  const t = await files.tail(path, want + frame - 1);
  const samples = wholeFrames(t.bytes, t.first, channels);
  if (samples.length === 0) return null;
  return levelOf(samples, channels);
}

// Follows near-silence over time: `warn` once it has lasted `silenceWarnAfterMs` without a pause.
export class SilenceWatch {
  private since: number | null = null;

  // A reading at `now` (ms); a pause or a gap in readings starts the count again.
  reading(level: Level, now: number): boolean {
    if (level.peak >= silencePeak) this.since = null;
    else if (this.since === null) this.since = now;
    return this.warn(now);
  }

  reset(): void {
    this.since = null;
  }

  warn(now: number): boolean {
    return this.since !== null && now - this.since >= silenceWarnAfterMs;
  }
}
