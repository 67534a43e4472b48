// Rules of the review half: which transcript line plays at a position, which slide was shown,
// the timeline's lanes from event lines, the progress arithmetic and the waveform's sampling.
import { describe, expect, test } from "vitest";
import type { JsonValue } from "../src/api";
import { modelInUse, modelPageUrl } from "../src/state/models";
import { bytesText, estimateLeftMs, fraction, leftText, RateTracker } from "../src/state/progress";
import { annotationItems } from "../src/slides/replay";
import { readEventLog } from "../src/state/event_log";
import { slideAt, timelineLanes, TranscriptFollower } from "../src/state/review";
import { fillOrder, peakOf, readWaveform, windowsFor, windowFrames, wholeReadBytes } from "../src/state/waveform";
import { catalogue } from "./fake_program";
import { wav } from "./media";

const transcriptLines = (events: JsonValue[]) => readEventLog(events).transcript;
const slideChanges = (events: JsonValue[]) => readEventLog(events).slideChanges;
const markersOf = (events: JsonValue[]) => readEventLog(events).markers;
const line = (timestamp_ms: number, end_ms: number, text: string): JsonValue => ({
  t: "transcript",
  timestamp_ms,
  end_ms,
  text,
  source: "whisper",
});

describe("the transcript line being played", () => {
  // 0-2s "a", gap, 5-8s "b", 6-7s "c" inside b, 6-12s "d" overlapping (a second transcription),
  // 20s "z" of no length.
  const follower = new TranscriptFollower(
    transcriptLines([
      line(5000, 8000, "b"),
      line(0, 2000, "a"),
      line(6000, 7000, "c"),
      line(6000, 12000, "d"),
      line(20000, 20000, "z"),
    ]),
  );
  const text = (i: number) => (i < 0 ? null : follower.lines[i].text);

  test.each<[number, string | null, string | null]>([
    [0, "a", "a"],
    [1999, "a", "a"],
    [2000, null, "a"], // a line's end is not part of it: the gap keeps the reader at the last line
    [4000, null, "a"],
    [5000, "b", "b"],
    [6000, "d", "d"], // two start at 6s: the later in the log wins
    [7500, "d", "d"], // c has ended; d, which started last among the lines still running, plays
    [8500, "d", "d"],
    [12000, null, "d"],
    [20000, null, "z"], // a line of no length is never playing, but is where the reader is
    [25000, null, "z"],
  ])("at %i ms the playing line is %s and the reader is at %s", (ms, playing, anchor) => {
    const at = follower.at(ms);
    expect([text(at.index), text(at.anchor)]).toEqual([playing, anchor]);
  });

  test("a short line inside a long one plays while it lasts, and the long one comes back after it", () => {
    const f = new TranscriptFollower(transcriptLines([line(0, 60000, "long"), line(10000, 11000, "short")]));
    expect([5000, 10500, 11000, 30000].map((ms) => f.lines[f.at(ms).index]?.text)).toEqual([
      "long",
      "short",
      "long",
      "long",
    ]);
  });

  test("before the first line nothing plays and the reader is at the top", () => {
    const f = new TranscriptFollower(transcriptLines([line(3000, 4000, "x")]));
    expect(f.at(1000)).toEqual({ index: -1, anchor: -1 });
    expect(new TranscriptFollower([]).at(0)).toEqual({ index: -1, anchor: -1 });
  });

  test("lines come in time order whatever the log's order; unusable lines are left out and a bad end reads as the start", () => {
    const lines = transcriptLines([
      line(9000, 9500, "  late  "),
      { t: "transcript", timestamp_ms: 1000, end_ms: 500, text: "end before start" },
      { t: "transcript", timestamp_ms: 2000, text: "no end" },
      { t: "transcript", timestamp_ms: -1, end_ms: 10, text: "negative" },
      { t: "transcript", end_ms: 10, text: "no start" },
      { t: "transcript", timestamp_ms: 3000, end_ms: 4000, text: "   " },
      { t: "transcript", timestamp_ms: 3000, end_ms: 4000 },
      { t: "marker", timestamp_ms: 0, marker: "📍", note: "" },
      "transcript",
    ]);
    expect(lines.map((l) => [l.startMs, l.endMs, l.text])).toEqual([
      [1000, 1000, "end before start"],
      [2000, 2000, "no end"],
      [9000, 9500, "late"],
    ]);
  });
});

describe("the slide that goes with the playing position", () => {
  const changes = slideChanges([
    { t: "slide_change", timestamp_ms: 60000, slide_page: 2 },
    { t: "slide_change", timestamp_ms: 10000, slide_page: 1 },
    { t: "slide_change", timestamp_ms: 60000, slide_page: 3 },
    { t: "slide_change", timestamp_ms: 120000, slide_page: 2 },
    { t: "slide_change", timestamp_ms: 90000, slide_page: 0 },
    { t: "slide_change", timestamp_ms: 95000, slide_page: 1.5 },
    { t: "slide_change", slide_page: 9 },
  ]);

  test.each<[number, number | null]>([
    [0, null], // before the first change the viewer stays where the student put it
    [9999, null],
    [10000, 1],
    [59999, 1],
    [60000, 3], // two changes at one moment: the one written last
    [119999, 3], // pages 0 and 1.5 are no pages
    [120000, 2],
    [7_200_000, 2],
  ])("at %i ms: slide %s", (ms, page) => {
    expect(slideAt(changes, ms)?.page ?? null).toBe(page);
  });

  test("a session without slide changes never moves the viewer", () => {
    expect(slideAt(slideChanges([line(0, 1000, "hello")]), 500)).toBeNull();
  });
});

describe("timeline lanes", () => {
  // As the review screen builds them: each lane from its reader's parse of the log.
  const lanesOf = (events: JsonValue[]) =>
    timelineLanes({
      slides: slideChanges(events),
      markers: markersOf(events),
      annotations: annotationItems(events),
      transcript: transcriptLines(events),
    });

  test("each kind of line goes to its lane, in time order; annotations as they stand at the end of the log", () => {
    const lanes = lanesOf([
      { t: "recording_start", timestamp_ms: 0, sample_rate: 48000, channels: 1, sample_format: "I16" },
      { t: "slide_change", timestamp_ms: 30000, slide_page: 2 },
      { t: "slide_change", timestamp_ms: 5000, slide_page: 1 },
      { t: "marker", timestamp_ms: 42000, marker: "⭐", note: "exam" },
      { t: "marker", timestamp_ms: 12000 },
      {
        t: "slide_annotation",
        annotation_id: "a1",
        document_id: "doc_1",
        kind: "highlight",
        slide_page: 2,
        timestamp_ms: 31000,
        geometry: { content: "Snell" },
        style: {},
      },
      {
        t: "slide_annotation",
        annotation_id: "a2",
        document_id: "doc_1",
        kind: "text",
        slide_page: 1,
        timestamp_ms: 8000,
        geometry: { content: "gone" },
        style: {},
      },
      { t: "slide_annotation_update", annotation_id: "a1", geometry: { content: "Snell's law" } },
      { t: "slide_annotation_delete", annotation_id: "a2" },
      { t: "slide_annotation_update", annotation_id: "nobody", geometry: { content: "x" } },
      line(1000, 4000, "one"),
      line(4000, 9000, "two"), // touches one: one stretch
      line(8000, 9500, "again"), // overlaps: still one stretch
      line(20000, 25000, "later"),
      { t: "recording_stop", timestamp_ms: 64000 },
    ]);
    expect(lanes.slides.map((s) => [s.atMs, s.page])).toEqual([
      [5000, 1],
      [30000, 2],
    ]);
    expect(lanes.markers.map((m) => [m.timestamp_ms, m.marker, m.note])).toEqual([
      [12000, "📍", ""],
      [42000, "⭐", "exam"],
    ]);
    expect(lanes.annotations.map((a) => [a.atMs, a.kind, a.page, a.text])).toEqual([
      [31000, "highlight", 2, "Snell's law"],
    ]);
    expect(lanes.coverage).toEqual([
      { fromMs: 1000, toMs: 9500 },
      { fromMs: 20000, toMs: 25000 },
    ]);
    expect(lanes.endMs).toBe(42000);
  });

  test.each<[string, JsonValue[]]>([
    [
      "no document",
      [
        {
          t: "slide_annotation",
          annotation_id: "a",
          kind: "text",
          slide_page: 1,
          timestamp_ms: 1000,
          geometry: { content: "x" },
        },
      ],
    ],
    [
      "an unknown kind",
      [
        {
          t: "slide_annotation",
          annotation_id: "a",
          document_id: "doc_1",
          kind: "ink",
          slide_page: 1,
          timestamp_ms: 1000,
          geometry: {},
        },
      ],
    ],
    [
      "no page",
      [
        {
          t: "slide_annotation",
          annotation_id: "a",
          document_id: "doc_1",
          kind: "text",
          slide_page: 0,
          timestamp_ms: 1000,
          geometry: {},
        },
      ],
    ],
    [
      "re-created as one the viewer cannot place",
      [
        {
          t: "slide_annotation",
          annotation_id: "a",
          document_id: "doc_1",
          kind: "text",
          slide_page: 1,
          timestamp_ms: 1000,
          geometry: { content: "x" },
        },
        {
          t: "slide_annotation",
          annotation_id: "a",
          kind: "text",
          slide_page: 1,
          timestamp_ms: 2000,
          geometry: { content: "y" },
        },
      ],
    ],
  ])("an annotation the slide viewer does not show is not on the timeline either: %s", (_, events) => {
    expect(lanesOf(events).annotations).toEqual([]);
  });

  test("an empty log gives empty lanes", () => {
    expect(lanesOf([])).toEqual({ slides: [], markers: [], annotations: [], coverage: [], endMs: 0 });
  });
});

describe("progress and the time left", () => {
  test.each<
    [
      string,
      { atMs: number; done: number } | null,
      { atMs: number; done: number } | null,
      number,
      number,
      number | null,
    ]
  >([
    ["no report yet", null, null, 100, 0, null],
    ["nothing done since the start", { atMs: 0, done: 0 }, { atMs: 5000, done: 0 }, 100, 5000, null],
    ["a quarter in 10 s: 30 s to go", { atMs: 0, done: 0 }, { atMs: 10000, done: 25 }, 100, 10000, 30000],
    ["counting down between reports", { atMs: 0, done: 0 }, { atMs: 10000, done: 25 }, 100, 22000, 18000],
    ["overdue reads as 0, not negative", { atMs: 0, done: 0 }, { atMs: 10000, done: 25 }, 100, 90000, 0],
    [
      "speed from the first report seen, not from 0",
      { atMs: 1000, done: 50 },
      { atMs: 3000, done: 60 },
      100,
      3000,
      8000,
    ],
    ["done", { atMs: 0, done: 0 }, { atMs: 4000, done: 100 }, 100, 4000, 0],
    ["unknown total", { atMs: 0, done: 0 }, { atMs: 4000, done: 10 }, 0, 4000, null],
  ])("%s", (_, first, last, total, now, left) => {
    expect(estimateLeftMs(first, last, total, now)).toBe(left);
  });

  test("a tracker measures from the job's start, and a report of less than before starts over", () => {
    const t = new RateTracker();
    t.begin(1000);
    t.report(11000, 30000); // 30 s of audio in 10 s
    expect(t.leftMs(90000, 11000)).toBe(20000);
    t.report(12000, 0); // a new job
    t.report(14000, 10000);
    expect(t.leftMs(90000, 14000)).toBe(16000);
  });

  test.each<[number, number, number | null]>([
    [0, 100, 0],
    [30000, 75000, 0.4],
    [80000, 75000, 1],
    [5, 0, null],
  ])("%i of %i fills %s", (done, total, f) => {
    expect(fraction(done, total)).toBe(f);
  });

  test.each<[number | null, string]>([
    [null, "estimating time left…"],
    [0, "finishing…"],
    [4000, "a few seconds left"],
    [42000, "about 45 seconds left"],
    [89000, "about 1 minute left"],
    [25 * 60000, "about 25 minutes left"],
    [(2 * 60 + 5) * 60000, "about 2 h 05 min left"],
  ])("%s ms reads %s", (ms, text) => {
    expect(leftText(ms)).toBe(text);
  });

  test.each<[number, string]>([
    [512, "512 B"],
    [65536, "66 kB"],
    [1_500_000, "1.5 MB"],
    [147_951_465, "148 MB"],
    [1_533_763_059, "1.53 GB"],
  ])("%i bytes read %s", (n, text) => {
    expect(bytesText(n)).toBe(text);
  });
});

describe("which model local transcription uses", () => {
  const withDownloaded = (...names: string[]) => catalogue.map((m) => ({ ...m, downloaded: names.includes(m.name) }));
  test.each<[string[], string | null]>([
    [[], null],
    [["ggml-medium.en.bin", "ggml-base.en.bin"], "ggml-base.en.bin"],
    [["ggml-medium.en.bin", "ggml-small.en.bin"], "ggml-small.en.bin"],
    [["ggml-tiny.en.bin", "ggml-medium.en.bin"], "ggml-tiny.en.bin"],
  ])("with %j downloaded: %s", (names, used) => {
    expect(modelInUse(withDownloaded(...names))?.name ?? null).toBe(used);
  });

  test("the model page is the repository's file list beside the download address", () => {
    expect(modelPageUrl({ url: "https://models.example/whisper.cpp/resolve/main/ggml-base.en.bin" })).toBe(
      "https://models.example/whisper.cpp/tree/main",
    );
    expect(modelPageUrl({ url: "https://elsewhere.example/ggml-base.en.bin" })).toBeNull();
  });
});

describe("waveform sampling", () => {
  const header = (dataBytes: number, channels = 2) => ({ channels, sampleRate: 48000, bitsPerSample: 16, dataBytes });

  test("a two-hour 48 kHz stereo file is read in one small window per column, never past its samples", () => {
    const h = header(2 * 3600 * 48000 * 4);
    const spans = windowsFor(h, 800);
    expect(spans).toHaveLength(800);
    const bytes = spans.reduce((n, s) => n + s.last - s.first + 1, 0);
    expect(bytes).toBe(800 * windowFrames * 4);
    expect(bytes).toBeLessThan(8 * 1024 * 1024);
    for (const s of spans) {
      expect((s.first - 44) % 4).toBe(0); // whole frames
      expect(s.last).toBeLessThan(44 + h.dataBytes);
    }
    // Each window lies in its own column's part of the file.
    spans.forEach((s, c) => {
      expect(s.first).toBeGreaterThanOrEqual(44 + Math.floor((c * h.dataBytes) / 4 / 800) * 4);
      expect(s.last).toBeLessThan(44 + Math.floor(((c + 1) * h.dataBytes) / 4 / 800) * 4);
    });
  });

  test("more columns than frames still gives every column a frame of its own part", () => {
    const spans = windowsFor(header(10 * 2, 1), 4);
    expect(spans.map((s) => [s.first, s.last])).toEqual([
      [44, 47],
      [48, 53],
      [54, 57],
      [58, 63],
    ]);
    expect(windowsFor(header(0), 4)).toEqual([]);
  });

  test.each<[string, Uint8Array, number]>([
    ["16-bit, loudest on the second channel", wav(8000, 2, 16, 4, (i, c) => (c === 1 && i === 2 ? -0.5 : 0.1)), 0.5],
    ["8-bit unsigned silence", wav(8000, 1, 8, 4, () => 0), 0],
    ["8-bit full scale", wav(8000, 1, 8, 4, (i) => (i === 1 ? 1 : 0)), 127 / 128],
  ])("the peak of %s", (_, file, peak) => {
    const h = { channels: file[22], sampleRate: 8000, bitsPerSample: file[34], dataBytes: file.length - 44 };
    expect(peakOf(file.subarray(44), h)).toBeCloseTo(peak, 3);
  });

  test("the fill order covers every column once, coarse first", () => {
    const order = fillOrder(10);
    expect([...order].sort((a, b) => a - b)).toEqual([0, 1, 2, 3, 4, 5, 6, 7, 8, 9]);
    expect(order.slice(0, 2)).toEqual([0, 8]);
  });

  test("a short file is read whole in one request; a long one by windows, and the loud part shows where it is", async () => {
    const reads: [number, number][] = [];
    const serve = (file: Uint8Array) => ({
      range: async (_: string, first: number, last: number) => (reads.push([first, last]), file.slice(first, last + 1)),
      text: async () => "",
    });
    const quietThenLoud = (frames: number) =>
      wav(16000, 1, 16, frames, (i) => (i >= frames / 2 ? 0.8 * Math.sin(i / 3) : 0.01));

    // Ten columns: the quiet half, then the loud one.
    const quietHalfLoudHalf = [...Array(5).fill(false), ...Array(5).fill(true)];
    const short = quietThenLoud(16000);
    const r1 = await readWaveform(serve(short), "/a.wav", 10, () => {}, new AbortController().signal);
    expect(reads).toEqual([
      [0, 43],
      [44, short.length - 1],
    ]);
    expect([...r1!.peaks].map((p) => p > 0.5)).toEqual(quietHalfLoudHalf);

    reads.length = 0;
    const frames = wholeReadBytes; // twice the whole-read limit in 16-bit mono
    const long = quietThenLoud(frames);
    const r2 = await readWaveform(serve(long), "/b.wav", 10, () => {}, new AbortController().signal);
    expect(reads).toHaveLength(11);
    expect(Math.max(...reads.slice(1).map(([a, b]) => b - a + 1))).toBe(windowFrames * 2);
    expect([...r2!.peaks].map((p) => p > 0.5)).toEqual(quietHalfLoudHalf);
  });

  test("a file that is not a PCM WAV is refused with a text", async () => {
    const files = {
      range: async () => new TextEncoder().encode("ID3 not a wav file at all, just some bytes here.."),
      text: async () => "",
    };
    await expect(readWaveform(files, "/x.mp3", 10, () => {}, new AbortController().signal)).rejects.toThrow(
      "the recording is not a PCM WAV file",
    );
  });
});
