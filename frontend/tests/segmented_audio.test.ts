// Playing a long recording in pieces: how it is cut, that a seek reads only the piece it lands
// in, that playback runs on from one piece into the next, that it stops at the end, and that no
// more than two pieces are ever held.
import { beforeEach, describe, expect, test } from "vitest";
import { parseWavHeader } from "../src/api/assets";
import { pieceAt, pieceHeader, pieceSpan, planPieces, SegmentedAudio } from "../src/components/segmented_audio";
import { liveBlobs, silentWav, stubMedia } from "./media";

beforeEach(() => stubMedia());

describe("cutting a recording into pieces", () => {
  test("a two-hour 48 kHz stereo lecture: pieces within the size, overlapping, covering every frame once", () => {
    const header = { channels: 2, sampleRate: 48000, bitsPerSample: 16, dataBytes: 2 * 3600 * 48000 * 4 };
    const p = planPieces(header);
    const frames = 2 * 3600 * 48000;
    expect(p.frames).toBe(frames);
    expect((p.pieceFrames + p.overlapFrames) * 4).toBeLessThanOrEqual(8 * 1024 * 1024);
    expect(p.pieces).toBe(Math.ceil(frames / p.pieceFrames));
    expect(pieceSpan(p, p.pieces - 1).first + pieceSpan(p, p.pieces - 1).count).toBe(frames);
    for (const k of [0, 1, p.pieces - 2]) expect(pieceSpan(p, k).count).toBe(p.pieceFrames + p.overlapFrames);
  });

  test.each<[number, number]>([
    [0, 0],
    [999, 0],
    [1000, 1],
    [2999, 2],
    [3500, 3], // the last piece also takes what lies past the last full step
  ])("frame %i plays in piece %i", (frame, piece) => {
    const p = { ...planPieces({ channels: 1, sampleRate: 1000, bitsPerSample: 8, dataBytes: 3500 }), pieceFrames: 1000, pieces: 4 };
    expect(pieceAt(p, frame)).toBe(piece);
  });

  test("a piece's header describes exactly its samples", () => {
    const h = { channels: 2, sampleRate: 44100, bitsPerSample: 16, dataBytes: 123456 };
    expect(parseWavHeader(pieceHeader(h, 4000))).toEqual({ ...h, dataBytes: 4000 });
  });
});

// 60 s of 8 kHz mono 8-bit in pieces of at most 64 kB: 8 pieces of about 7.6 s.
function setup() {
  const file = silentWav(60, 8000);
  const reads: [number, number][] = [];
  const files = {
    range: async (_: string, first: number, last: number) => (reads.push([first, last]), file.slice(first, last + 1)),
    text: async () => "",
  };
  const els: [HTMLAudioElement, HTMLAudioElement] = [document.createElement("audio"), document.createElement("audio")];
  const media = new SegmentedAudio(files, "/lecture.wav", els, 64 * 1024);
  const events: string[] = [];
  for (const e of ["play", "pause", "canplay", "error"]) media.addEventListener(e, () => events.push(e));
  return { media, els, reads, events };
}

const settle = () => new Promise((r) => setTimeout(r, 120));

describe("playing in pieces", () => {
  test("a seek far into the recording reads only the piece there, and no more than two pieces are held", async () => {
    const { media, els, reads } = setup();
    await media.open();
    await settle();
    const p = media.plan!;
    expect(media.duration).toBe(60);
    reads.length = 0;
    media.currentTime = 50;
    await settle();
    const k = pieceAt(p, 50 * 8000);
    const span = pieceSpan(p, k);
    expect(reads[0]).toEqual([44 + span.first, 44 + span.first + span.count - 1]);
    expect(media.currentTime).toBeCloseTo(50, 5);
    expect(els.some((e) => Math.abs(e.currentTime - (50 - span.first / 8000)) < 1e-6)).toBe(true);
    expect(liveBlobs.size).toBeLessThanOrEqual(2);
    for (const t of [5, 30, 59, 0]) {
      media.currentTime = t;
      await settle();
      expect(media.currentTime).toBeCloseTo(t, 5);
      expect(liveBlobs.size).toBeLessThanOrEqual(2);
    }
  });

  test("playback runs on from one piece into the next without a jump in position", async () => {
    const { media, els, events } = setup();
    await media.open();
    await settle();
    const p = media.plan!;
    const handOver = p.pieceFrames / 8000;
    await media.play();
    const [a, b] = els;
    expect(a.paused).toBe(false);
    a.currentTime = handOver - 0.01;
    a.dispatchEvent(new Event("timeupdate"));
    expect(b.paused).toBe(false);
    // The next piece starts at its beginning: the position moves on by at most the early start.
    expect(Math.abs(media.currentTime - (handOver - 0.01))).toBeLessThanOrEqual(0.06);
    await settle();
    expect(a.paused).toBe(true);
    expect(media.paused).toBe(false);
    // The freed element now holds the piece after.
    await settle();
    expect(a.src).not.toBe("");
    expect(events.filter((e) => e === "pause")).toEqual([]);
  });

  test("the end of the last piece ends playback at the end of the recording", async () => {
    const { media, els, events } = setup();
    await media.open();
    media.currentTime = 59.5;
    await settle();
    await media.play();
    const playing = els.find((e) => !e.paused)!;
    playing.currentTime += 0.5;
    playing.dispatchEvent(new Event("ended"));
    expect(media.paused).toBe(true);
    expect(events.at(-1)).toBe("pause");
    expect(media.currentTime).toBeCloseTo(60, 1);
  });

  test("a file that is not a PCM WAV fails with a text and reads nothing more", async () => {
    const reads: number[] = [];
    const files = { range: async (_: string, first: number) => (reads.push(first), new TextEncoder().encode("ID3".padEnd(44, "x"))), text: async () => "" };
    const media = new SegmentedAudio(files, "/a.mp3", [document.createElement("audio"), document.createElement("audio")]);
    let failed = false;
    media.addEventListener("error", () => (failed = true));
    await media.open();
    expect(failed).toBe(true);
    expect(media.lastError).toBe("the recording is not a PCM WAV file");
    expect(reads).toEqual([0]);
  });
});
