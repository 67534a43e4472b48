// The waveform overview of a recording, from sampled reads of its WAV file: for each column of
// the overview one short window of samples near the column's middle, read as a byte range. A
// lecture of two hours is 1.4 GB at 48 kHz stereo; the overview reads well under a megabyte of it
// and never holds more than a few windows at once. A short file is read whole instead, which is
// exact and takes one request.
import type { DataFiles } from "../api";
import { parseWavHeader, type WavHeader } from "../api/assets";

const headerBytes = 44;
// Frames per sampled window (about 40 ms at 48 kHz).
export const windowFrames = 2048;
// Files whose samples fit in this many bytes are read in one piece.
export const wholeReadBytes = 4 * 1024 * 1024;
const parallelReads = 6;

export type ByteSpan = { first: number; last: number };

// The byte range each column reads (inclusive), in the file's coordinates.
export function windowsFor(h: WavHeader, columns: number): ByteSpan[] {
  const frameBytes = h.channels * (h.bitsPerSample / 8);
  const frames = Math.floor(h.dataBytes / frameBytes);
  if (frames === 0 || columns <= 0) return [];
  const out: ByteSpan[] = [];
  for (let c = 0; c < columns; c++) {
    const from = Math.floor((c * frames) / columns);
    const to = Math.floor(((c + 1) * frames) / columns);
    const n = Math.min(windowFrames, Math.max(1, to - from));
    const start = Math.max(from, Math.min(to - n, Math.floor((from + to - n) / 2)));
    out.push({ first: headerBytes + start * frameBytes, last: headerBytes + (start + n) * frameBytes - 1 });
  }
  return out;
}

// The loudest sample of some whole frames, 0..1 (PCM of 8, 16, 24 or 32 bits; 8-bit is unsigned).
export function peakOf(bytes: Uint8Array, h: WavHeader): number {
  const size = h.bitsPerSample / 8;
  const usable = bytes.length - (bytes.length % (size * h.channels));
  const v = new DataView(bytes.buffer, bytes.byteOffset, usable);
  let peak = 0;
  for (let o = 0; o < usable; o += size) {
    let x: number;
    if (size === 1) x = (v.getUint8(o) - 128) / 128;
    else if (size === 2) x = v.getInt16(o, true) / 32768;
    else if (size === 3) x = ((v.getUint8(o) | (v.getUint8(o + 1) << 8) | (v.getInt8(o + 2) << 16)) >> 0) / 8388608;
    else x = v.getInt32(o, true) / 2147483648;
    const a = x < 0 ? -x : x;
    if (a > peak) peak = a;
  }
  return Math.min(1, peak);
}

// Columns in an order that fills the whole width coarsely first, then finer, so a long file shows
// its shape early.
export function fillOrder(columns: number): number[] {
  const seen = new Uint8Array(columns);
  const out: number[] = [];
  for (let stride = 1 << Math.ceil(Math.log2(Math.max(1, columns))); stride >= 1; stride >>= 1) {
    for (let c = 0; c < columns; c += stride) {
      if (!seen[c]) {
        seen[c] = 1;
        out.push(c);
      }
    }
  }
  return out;
}

export type WaveformRead = { header: WavHeader; peaks: Float32Array };

// Reads the overview of the WAV at `path` into `columns` peaks (NaN until a column is read),
// calling `onColumns` as they come in. Stops early when `signal` aborts. Throws a text when the
// file is not a WAV of ours or cannot be read in parts.
export async function readWaveform(
  files: DataFiles,
  path: string,
  columns: number,
  onColumns: (r: WaveformRead) => void,
  signal: AbortSignal,
): Promise<WaveformRead | null> {
  const head = await files.range(path, 0, headerBytes - 1);
  const header = parseWavHeader(head);
  if (header === null) throw new Error("the recording is not a PCM WAV file");
  const peaks = new Float32Array(columns).fill(NaN);
  const r = { header, peaks };
  const frameBytes = header.channels * (header.bitsPerSample / 8);
  const frames = Math.floor(header.dataBytes / frameBytes);
  if (frames === 0) {
    peaks.fill(0);
    onColumns(r);
    return r;
  }

  if (header.dataBytes <= wholeReadBytes) {
    const all = await files.range(path, headerBytes, headerBytes + frames * frameBytes - 1);
    if (signal.aborted) return null;
    for (let c = 0; c < columns; c++) {
      const from = Math.floor((c * frames) / columns);
      const to = Math.max(from + 1, Math.floor(((c + 1) * frames) / columns));
      peaks[c] = peakOf(all.subarray(from * frameBytes, Math.min(all.length, to * frameBytes)), header);
    }
    onColumns(r);
    return r;
  }

  const spans = windowsFor(header, columns);
  const queue = fillOrder(columns);
  let next = 0;
  let lastDraw = 0;
  const worker = async () => {
    while (next < queue.length && !signal.aborted) {
      const c = queue[next++];
      const bytes = await files.range(path, spans[c].first, spans[c].last);
      peaks[c] = peakOf(bytes, header);
      const now = Date.now();
      if (now - lastDraw > 100) {
        lastDraw = now;
        onColumns(r);
      }
    }
  };
  await Promise.all(Array.from({ length: Math.min(parallelReads, columns) }, worker));
  if (signal.aborted) return null;
  onColumns(r);
  return r;
}

// A column not read yet borrows from its nearest read neighbour, so a partly read overview
// already looks whole.
export function filledPeaks(peaks: Float32Array): Float32Array {
  const out = new Float32Array(peaks.length);
  let last = NaN;
  for (let i = 0; i < peaks.length; i++) {
    if (!Number.isNaN(peaks[i])) last = peaks[i];
    out[i] = last;
  }
  let nextSeen = NaN;
  for (let i = peaks.length - 1; i >= 0; i--) {
    if (!Number.isNaN(peaks[i])) nextSeen = peaks[i];
    if (Number.isNaN(out[i])) out[i] = Number.isNaN(nextSeen) ? 0 : nextSeen;
  }
  return out;
}
