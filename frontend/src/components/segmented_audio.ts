// Playing a long WAV through <audio> elements without giving them the whole file. The window's
// media engine cannot read our asset scheme itself (it takes only http, file, blob and data
// addresses), and a two-hour lecture is too big to hand over as one blob. So the recording is
// played in pieces of a few megabytes: each piece is a byte range read through the asset scheme,
// given its own WAV header and played from a blob by one of two elements, while the other element
// holds the next piece ready. Pieces overlap by a moment, so the hand-over from one element to the
// next happens while both have sound. At most two pieces are held at any time, and a seek anywhere
// reads one piece.
import type { DataFiles } from "../api";
import { parseWavHeader, type WavHeader } from "../api/assets";
import type { Media } from "../state/playback";

const headerBytes = 44;
// About 45 s of 48 kHz stereo, 4 minutes of 16 kHz mono.
export const pieceBytes = 8 * 1024 * 1024;
const overlapS = 0.4;
// How early before the next piece's start the other element starts (it needs a moment to start
// producing sound).
const leadS = 0.06;

export type Plan = {
  header: WavHeader;
  frameBytes: number;
  frames: number;
  // Frames from one piece's start to the next one's.
  pieceFrames: number;
  overlapFrames: number;
  pieces: number;
};

export function planPieces(header: WavHeader, maxBytes = pieceBytes): Plan {
  const frameBytes = header.channels * (header.bitsPerSample / 8);
  const frames = Math.floor(header.dataBytes / frameBytes);
  const overlapFrames = Math.ceil(overlapS * header.sampleRate);
  const pieceFrames = Math.max(overlapFrames, Math.floor(maxBytes / frameBytes) - overlapFrames);
  return { header, frameBytes, frames, pieceFrames, overlapFrames, pieces: Math.max(1, Math.ceil(frames / pieceFrames)) };
}

// The piece that plays at `frame` (the last piece takes the end of the file).
export function pieceAt(p: Plan, frame: number): number {
  return Math.max(0, Math.min(p.pieces - 1, Math.floor(frame / p.pieceFrames)));
}

// The frames a piece holds: from its start up to the next piece's start plus the overlap.
export function pieceSpan(p: Plan, k: number): { first: number; count: number } {
  const first = k * p.pieceFrames;
  return { first, count: Math.max(0, Math.min(p.pieceFrames + p.overlapFrames, p.frames - first)) };
}

// The canonical 44-byte header for `dataBytes` of samples in the recording's format.
export function pieceHeader(h: WavHeader, dataBytes: number): Uint8Array<ArrayBuffer> {
  const b = new Uint8Array(headerBytes);
  const v = new DataView(b.buffer);
  const tag = (o: number, s: string) => [...s].forEach((c, i) => (b[o + i] = c.charCodeAt(0)));
  const frameBytes = h.channels * (h.bitsPerSample / 8);
  tag(0, "RIFF");
  v.setUint32(4, 36 + dataBytes, true);
  tag(8, "WAVE");
  tag(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, 1, true);
  v.setUint16(22, h.channels, true);
  v.setUint32(24, h.sampleRate, true);
  v.setUint32(28, h.sampleRate * frameBytes, true);
  v.setUint16(32, frameBytes, true);
  v.setUint16(34, h.bitsPerSample, true);
  tag(36, "data");
  v.setUint32(40, dataBytes, true);
  return b;
}

type Slot = { el: HTMLAudioElement; piece: number; url: string | null; ready: boolean; gen: number };

const mediaErrors: Record<number, string> = {
  1: "playback was stopped",
  2: "the file could not be read",
  3: "the file could not be decoded",
  4: "this recording cannot be played here",
};

// Emits "play", "pause", "timeupdate", "durationchange", "waiting" (a piece that is needed now is
// being read), "canplay" (it is there) and "error" (with `lastError`) for the recording as a
// whole; the two elements' own comings and goings stay inside.
export class SegmentedAudio extends EventTarget implements Media {
  plan: Plan | null = null;
  lastError: string | null = null;
  private slots: [Slot, Slot];
  private cur = 0;
  private wantPlay = false;
  private rate = 1;
  // Where a seek is going while its piece is read (seconds), else null.
  private target: number | null = null;
  private frame = 0;
  private closed = false;

  constructor(
    private readonly files: DataFiles,
    private readonly path: string,
    elements: [HTMLAudioElement, HTMLAudioElement],
    private readonly maxPieceBytes = pieceBytes,
  ) {
    super();
    this.slots = elements.map((el) => ({ el, piece: -1, url: null, ready: false, gen: 0 })) as [Slot, Slot];
    for (const s of this.slots) {
      s.el.preload = "auto";
      s.el.addEventListener("ended", () => this.ended(s));
      s.el.addEventListener("timeupdate", () => this.tick(s));
      s.el.addEventListener("error", () => this.elementFailed(s));
    }
  }

  // Reads the header and the first piece.
  async open(): Promise<void> {
    try {
      const header = parseWavHeader(await this.files.range(this.path, 0, headerBytes - 1));
      if (header === null) throw new Error("the recording is not a PCM WAV file");
      this.plan = planPieces(header, this.maxPieceBytes);
      this.emit("durationchange");
      const s = this.slots[this.cur];
      this.emit("waiting");
      if (await this.load(s, 0)) {
        this.emit("canplay");
        if (this.wantPlay && this.target === null) this.start(s);
      }
      this.preloadNext();
    } catch (e) {
      this.fail(e instanceof Error ? e.message : String(e));
    }
  }

  close(): void {
    this.closed = true;
    this.wantPlay = false;
    cancelAnimationFrame(this.frame);
    for (const s of this.slots) {
      s.gen++;
      s.el.pause();
      s.el.removeAttribute("src");
      if (s.url) URL.revokeObjectURL(s.url);
      s.url = null;
    }
  }

  get duration(): number {
    const p = this.plan;
    return p === null ? NaN : p.frames / p.header.sampleRate;
  }

  get paused(): boolean {
    return !this.wantPlay;
  }

  get playbackRate(): number {
    return this.rate;
  }

  set playbackRate(r: number) {
    this.rate = r;
    for (const s of this.slots) s.el.playbackRate = r;
  }

  get currentTime(): number {
    if (this.target !== null) return this.target;
    const p = this.plan;
    const s = this.slots[this.cur];
    if (p === null || s.piece < 0) return 0;
    return (s.piece * p.pieceFrames) / p.header.sampleRate + s.el.currentTime;
  }

  set currentTime(t: number) {
    void this.seek(t);
  }

  play(): Promise<void> {
    if (this.wantPlay) return Promise.resolve();
    this.wantPlay = true;
    this.emit("play");
    const s = this.slots[this.cur];
    if (this.target === null && s.ready) this.start(s);
    return Promise.resolve();
  }

  pause(): void {
    if (!this.wantPlay) return;
    this.wantPlay = false;
    cancelAnimationFrame(this.frame);
    for (const s of this.slots) s.el.pause();
    this.emit("pause");
    this.emit("timeupdate");
  }

  private async seek(t: number): Promise<void> {
    const p = this.plan;
    if (p === null) return;
    const rate = p.header.sampleRate;
    const at = Math.max(0, Math.min(t, this.duration));
    const k = pieceAt(p, Math.floor(at * rate));
    const local = at - (k * p.pieceFrames) / rate;
    let s = this.slots[this.cur];
    const other = this.slots[1 - this.cur];
    if (s.piece !== k && other.piece === k && other.ready) {
      s.el.pause();
      this.cur = 1 - this.cur;
      s = other;
    }
    if (s.piece === k && s.ready) {
      this.target = null;
      s.el.currentTime = local;
      if (this.wantPlay) this.start(s);
      this.emit("timeupdate");
      this.preloadNext();
      return;
    }
    this.target = at;
    this.emit("timeupdate");
    this.emit("waiting");
    for (const x of this.slots) x.el.pause();
    const done = await this.load(s, k);
    if (!done || this.target !== at) return;
    this.target = null;
    this.emit("canplay");
    s.el.currentTime = local;
    if (this.wantPlay) this.start(s);
    this.emit("timeupdate");
    this.preloadNext();
  }

  // Reads piece `k` into the slot; false when a later load of the slot took over.
  private async load(s: Slot, k: number): Promise<boolean> {
    const p = this.plan!;
    const gen = ++s.gen;
    s.ready = false;
    s.piece = k;
    const span = pieceSpan(p, k);
    const first = headerBytes + span.first * p.frameBytes;
    const bytes = await this.files.range(this.path, first, first + span.count * p.frameBytes - 1);
    if (gen !== s.gen || this.closed) return false;
    if (s.url) URL.revokeObjectURL(s.url);
    s.url = URL.createObjectURL(new Blob([pieceHeader(p.header, bytes.length), bytes], { type: "audio/wav" }));
    await new Promise<void>((resolve) => {
      const ok = () => {
        s.el.removeEventListener("loadedmetadata", ok);
        s.el.removeEventListener("error", ok);
        resolve();
      };
      s.el.addEventListener("loadedmetadata", ok);
      s.el.addEventListener("error", ok);
      s.el.src = s.url!;
      s.el.playbackRate = this.rate;
    });
    if (gen !== s.gen || this.closed) return false;
    s.ready = !s.el.error;
    return s.ready;
  }

  private preloadNext(): void {
    const p = this.plan;
    const s = this.slots[this.cur];
    const other = this.slots[1 - this.cur];
    if (p === null || s.piece < 0 || s.piece + 1 >= p.pieces || other.piece === s.piece + 1) return;
    other.el.pause();
    void this.load(other, s.piece + 1);
  }

  private start(s: Slot): void {
    s.el.playbackRate = this.rate;
    const r = s.el.play();
    if (r && typeof r.catch === "function") r.catch(() => {});
    cancelAnimationFrame(this.frame);
    const follow = () => {
      this.tick(s);
      if (this.wantPlay && !this.closed) this.frame = requestAnimationFrame(follow);
    };
    this.frame = requestAnimationFrame(follow);
  }

  // While a piece plays: hand over to the next piece when its start comes.
  private tick(s: Slot): void {
    if (s !== this.slots[this.cur] || this.target !== null) return;
    const p = this.plan;
    if (p !== null && this.wantPlay && s.piece + 1 < p.pieces) {
      const handOver = p.pieceFrames / p.header.sampleRate;
      const next = this.slots[1 - this.cur];
      if (s.el.currentTime >= handOver - leadS && next.piece === s.piece + 1 && next.ready) {
        next.el.currentTime = Math.max(0, s.el.currentTime - handOver);
        this.cur = 1 - this.cur;
        this.start(next);
        // The old element keeps sounding for the lead, then rests.
        setTimeout(() => s.el.pause(), leadS * 1000);
        this.preloadSoon();
      }
    }
    this.emit("timeupdate");
  }

  // The freed element takes the piece after the new one once it has stopped sounding.
  private preloadSoon(): void {
    setTimeout(() => this.preloadNext(), leadS * 1000 + 20);
  }

  private ended(s: Slot): void {
    if (s !== this.slots[this.cur]) return;
    const p = this.plan;
    if (p !== null && s.piece + 1 < p.pieces) {
      // The next piece was not ready in time: go on from its start once it is.
      void this.seek(((s.piece + 1) * p.pieceFrames) / p.header.sampleRate);
      return;
    }
    this.wantPlay = false;
    cancelAnimationFrame(this.frame);
    this.emit("timeupdate");
    this.emit("pause");
  }

  private elementFailed(s: Slot): void {
    if (s.url === null || this.closed) return;
    this.fail(mediaErrors[s.el.error?.code ?? 0] ?? "unknown error");
  }

  private fail(text: string): void {
    this.lastError = text;
    this.wantPlay = false;
    this.emit("error");
    this.emit("pause");
  }

  private emit(name: string): void {
    this.dispatchEvent(new Event(name));
  }
}
