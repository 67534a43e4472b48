// Files of the data root as the page reads them: through the program's asset scheme, which
// serves only paths inside the data root and answers byte ranges.

export function assetUrl(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}

// Where the page's player reads a recording. The window's media engine reads no custom scheme, so
// the program serves recordings over loopback HTTP as well and names that address in the page's
// head; a page without it (not served by the program) uses the asset scheme.
export function mediaUrl(path: string): string {
  const base = document.querySelector<HTMLMetaElement>('meta[name="tessaverdin-media"]')?.content;
  return base ? base + encodeURIComponent(path) : assetUrl(path);
}

export type WavHeader = { channels: number; sampleRate: number; bitsPerSample: number; dataBytes: number };

// Reads the canonical 44-byte PCM header the program writes (RIFF, WAVE, "fmt " of 16 bytes,
// then "data"). Anything else is not ours to measure: null.
export function parseWavHeader(b: Uint8Array): WavHeader | null {
  if (b.length < 44) return null;
  const v = new DataView(b.buffer, b.byteOffset, b.byteLength);
  const tag = (o: number) => String.fromCharCode(b[o], b[o + 1], b[o + 2], b[o + 3]);
  if (tag(0) !== "RIFF" || tag(8) !== "WAVE" || tag(12) !== "fmt " || tag(36) !== "data") return null;
  if (v.getUint16(20, true) !== 1) return null;
  const channels = v.getUint16(22, true);
  const sampleRate = v.getUint32(24, true);
  const bitsPerSample = v.getUint16(34, true);
  if (channels === 0 || sampleRate === 0 || bitsPerSample === 0 || bitsPerSample % 8 !== 0) return null;
  return { channels, sampleRate, bitsPerSample, dataBytes: v.getUint32(40, true) };
}

// Whole milliseconds of audio the header announces, truncated as the program counts them.
export function wavDurationMs(h: WavHeader): number {
  const frames = Math.floor(h.dataBytes / (h.channels * (h.bitsPerSample / 8)));
  return Math.floor((frames * 1000) / h.sampleRate);
}

export type AudioLength = { kind: "none" } | { kind: "length"; ms: number } | { kind: "unknown" };

export interface AudioProbe {
  // The length of the recording at `path` without opening the session.
  lengthOf(path: string): Promise<AudioLength>;
}

export const assetAudioProbe: AudioProbe = {
  async lengthOf(path) {
    const r = await fetch(assetUrl(path), { headers: { Range: "bytes=0-43" } });
    if (r.status === 404 || r.status === 416) return { kind: "none" };
    if (!r.ok) return { kind: "unknown" };
    const bytes = new Uint8Array(await r.arrayBuffer());
    const h = parseWavHeader(bytes.subarray(0, 44));
    if (h === null) return { kind: "unknown" };
    const ms = wavDurationMs(h);
    return ms === 0 ? { kind: "none" } : { kind: "length", ms };
  },
};

// Parts of files of the data root, read without ever taking a whole file into the page.
export interface DataFiles {
  // Bytes `first`..`last` (inclusive) of the file; fewer at its end, none past it. Throws a text
  // when the file cannot be read in parts.
  range(path: string, first: number, last: number): Promise<Uint8Array<ArrayBuffer>>;
  // The last `bytes` bytes of the file (all of it when shorter) in one request, with where they
  // start and the file's size then; a growing file is read as far as it reaches at that moment.
  // (Optional: a reader of finished files only need not have it.)
  tail?(path: string, bytes: number): Promise<{ bytes: Uint8Array<ArrayBuffer>; first: number; size: number }>;
  // A small text file whole (an export).
  text(path: string): Promise<string>;
  // The file's size in bytes, from one byte asked for; null when there is no such file. (Optional:
  // a reader without it has every file read whole.)
  size?(path: string): Promise<number | null>;
}

export const assetDataFiles: DataFiles = {
  async range(path, first, last) {
    const r = await fetch(assetUrl(path), { headers: { Range: `bytes=${first}-${last}` } });
    if (r.status === 416) return new Uint8Array(0);
    if (r.status !== 206) {
      // A whole-file answer to a range request could be gigabytes: not read.
      void r.body?.cancel();
      throw new Error(r.ok ? "the file could not be read in parts" : (await r.text()) || `status ${r.status}`);
    }
    return new Uint8Array(await r.arrayBuffer());
  },
  async tail(path, bytes) {
    const r = await fetch(assetUrl(path), { headers: { Range: `bytes=-${Math.max(1, Math.floor(bytes))}` } });
    if (r.status === 416) return { bytes: new Uint8Array(0), first: 0, size: 0 };
    const range = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(r.headers.get("Content-Range") ?? "");
    if (r.status !== 206 || range === null) {
      void r.body?.cancel();
      throw new Error(r.ok ? "the file could not be read in parts" : (await r.text()) || `status ${r.status}`);
    }
    return { bytes: new Uint8Array(await r.arrayBuffer()), first: Number(range[1]), size: Number(range[3]) };
  },
  async text(path) {
    const r = await fetch(assetUrl(path));
    if (!r.ok) throw new Error((await r.text()) || `status ${r.status}`);
    return r.text();
  },
  async size(path) {
    const r = await fetch(assetUrl(path), { headers: { Range: "bytes=0-0" } });
    void r.body?.cancel();
    if (r.status === 404) return null;
    const total = r.headers.get("Content-Range")?.match(/\/(\d+)$/);
    if (total) return Number(total[1]);
    if (r.status === 200) {
      const length = r.headers.get("Content-Length");
      if (length !== null) return Number(length);
    }
    throw new Error(`status ${r.status}`);
  },
};
