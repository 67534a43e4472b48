// The input level while a take runs: the last ~100 ms of audio.wav, read a few times a second as
// one suffix range of the file (the recorder flushes it every 50 ms), and the loudness of those
// samples. Also the rule that turns a long near-silence into a warning.
import type { DataFiles } from "../../api";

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

// The bytes of the last `ms` of audio in a file of `size` bytes, aligned to whole frames counted
// from the end of the header: a flush may have left part of a frame at the end.
export function tailSpan(size: number, rate: number, channels: number, ms: number): { first: number; last: number } | null {
  const frame = 2 * Math.max(1, channels);
  const data = size - headerBytes;
  const frames = Math.floor(data / frame);
  if (frames <= 0) return null;
  const want = Math.max(1, Math.min(frames, Math.round((rate * ms) / 1000)));
  const end = headerBytes + frames * frame;
  return { first: end - want * frame, last: end - 1 };
}

// Reads the last `ms` of audio of the recording at `path`. The file's size comes from the header
// the recorder rewrites at each flush, so two small reads; null while the file holds no audio.
export async function readTail(files: DataFiles, path: string, rate: number, channels: number, ms = levelWindowMs): Promise<Level | null> {
  const head = await files.range(path, 0, headerBytes - 1);
  if (head.length < headerBytes) return null;
  const dataBytes = new DataView(head.buffer, head.byteOffset, head.byteLength).getUint32(40, true);
  const span = tailSpan(headerBytes + dataBytes, rate, channels, ms);
  if (span === null) return null;
  return levelOf(await files.range(path, span.first, span.last), channels);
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
