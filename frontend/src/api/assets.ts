// Files of the data root as the page reads them: through the program's asset scheme, which
// serves only paths inside the data root and answers byte ranges. Every read goes through
// readAsset, so a missing file means the same everywhere.

export function assetUrl(path: string): string {
  return "asset://localhost/" + encodeURIComponent(path);
}

// The program refused to hand over a file of the data root that is there (outside the data root,
// not a regular file, ...): `message` is its text.
export class DataFileRefusal extends Error {
  constructor(
    readonly status: number,
    text: string,
  ) {
    super(text);
    this.name = "DataFileRefusal";
  }
}

// How the program's refusal of a missing file reads, for the readers that need the file.
const noSuchFile = "no such file";

// The one reader of data-root files; `url` is the file's assetUrl. A missing file (404) is null.
// Any other refusal throws a DataFileRefusal with the program's text (or the status, when it gave
// none); not reaching the program at all throws the window's own error. A range that starts past
// the end of the file (416) is an answer, not a failure: the file holds no such bytes.
// `fresh` reads past the window's cache (a file that another part of the program rewrites).
export async function readAsset(url: string, ask: { range?: string; fresh?: boolean } = {}): Promise<Response | null> {
  const init: RequestInit = {};
  if (ask.range !== undefined) init.headers = { Range: ask.range };
  if (ask.fresh) init.cache = "no-store";
  const r = await fetch(url, init);
  if (r.status === 404) {
    void r.body?.cancel();
    return null;
  }
  if (r.ok || (r.status === 416 && ask.range !== undefined)) return r;
  const text = (await r.text().catch(() => "")).trim();
  throw new DataFileRefusal(r.status, text || `status ${r.status}`);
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
    let r: Response | null;
    try {
      r = await readAsset(assetUrl(path), { range: "bytes=0-43" });
    } catch (e) {
      // A file the program will not hand over has a length nobody here can know.
      if (e instanceof DataFileRefusal) return { kind: "unknown" };
      throw e;
    }
    if (r === null || r.status === 416) return { kind: "none" };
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
  // A text file whole (an export, an event log); `fresh` reads past the window's cache (a file
  // that grows or is rewritten).
  text(path: string, ask?: { fresh?: boolean }): Promise<string>;
  // The file's size in bytes, from one byte asked for; null when there is no such file. (Optional:
  // a reader without it has every file read whole.)
  size?(path: string): Promise<number | null>;
}

export const assetDataFiles: DataFiles = {
  async range(path, first, last) {
    const r = await readAsset(assetUrl(path), { range: `bytes=${first}-${last}` });
    if (r === null) throw new Error(noSuchFile);
    if (r.status === 416) return new Uint8Array(0);
    if (r.status !== 206) {
      // A whole-file answer to a range request could be gigabytes: not read.
      void r.body?.cancel();
      throw new Error("the file could not be read in parts");
    }
    return new Uint8Array(await r.arrayBuffer());
  },
  async tail(path, bytes) {
    const r = await readAsset(assetUrl(path), { range: `bytes=-${Math.max(1, Math.floor(bytes))}` });
    if (r === null) throw new Error(noSuchFile);
    if (r.status === 416) return { bytes: new Uint8Array(0), first: 0, size: 0 };
    const range = /^bytes (\d+)-(\d+)\/(\d+)$/.exec(r.headers.get("Content-Range") ?? "");
    if (r.status !== 206 || range === null) {
      void r.body?.cancel();
      throw new Error("the file could not be read in parts");
    }
    return { bytes: new Uint8Array(await r.arrayBuffer()), first: Number(range[1]), size: Number(range[3]) };
  },
  async text(path, ask = {}) {
    const r = await readAsset(assetUrl(path), { fresh: ask.fresh });
    if (r === null) throw new Error(noSuchFile);
    return r.text();
  },
  async size(path) {
    const r = await readAsset(assetUrl(path), { range: "bytes=0-0" });
    void r?.body?.cancel();
    if (r === null) return null;
    const total = r.headers.get("Content-Range")?.match(/\/(\d+)$/);
    if (total) return Number(total[1]);
    if (r.status === 200) {
      const length = r.headers.get("Content-Length");
      if (length !== null) return Number(length);
    }
    throw new Error(`status ${r.status}`);
  },
};
