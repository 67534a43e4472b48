// A session's log split into takes: which markers, notes, slide changes and transcript lines are
// the current audio's and which belong to an earlier take's archive, over small logs of the
// shapes the recorder, the import and the window write.
import { describe, expect, test } from "vitest";
import type { JsonValue } from "../src/api";
import { earlierTakes, splitLog } from "../src/state/takes";

const start: JsonValue = {
  t: "recording_start",
  timestamp_ms: 0,
  sample_rate: 48000,
  channels: 2,
  sample_format: "F32",
};
const resume = (ms: number): JsonValue => ({ t: "recording_resume", timestamp_ms: ms });
const pause = (ms: number): JsonValue => ({ t: "recording_pause", timestamp_ms: ms });
const stop = (ms: number): JsonValue => ({ t: "recording_stop", timestamp_ms: ms });
const imported = (archived: string | null, ms = 60000): JsonValue => ({
  t: "audio_import",
  timestamp_ms: 0,
  source: "lecture.mp3",
  duration_ms: ms,
  archived_previous: archived,
});
const mark = (ms: number, note: string, take?: string): JsonValue => ({
  t: "marker",
  timestamp_ms: ms,
  marker: "⭐",
  note,
  ...(take ? { take } : {}),
});
const said = (ms: number, text: string): JsonValue => ({
  t: "transcript",
  timestamp_ms: ms,
  end_ms: ms + 1000,
  text,
  source: "whisper",
});
const slide = (ms: number, page: number): JsonValue => ({ t: "slide_change", timestamp_ms: ms, slide_page: page });
const note = (id: string, ms: number, take?: string): JsonValue => ({
  t: "slide_annotation",
  annotation_id: id,
  document_id: "doc_1",
  kind: "text",
  slide_page: 1,
  timestamp_ms: ms,
  geometry: { content: id },
  style: { color: "#ffd54f" },
  ...(take ? { take } : {}),
});

const A = "audio_20240307_090000.wav";
const B = "audio_20240307_100000.wav";
const B2 = "audio_20240307_100000_2.wav";
const C = "audio_20240307_110000.wav";

type Things = { markers?: string[]; transcript?: string[]; slides?: number[]; notes?: string[] };
function things(t: {
  markers: { note: string }[];
  transcript: { text: string }[];
  slideChanges: { page: number }[];
  annotationIds: ReadonlySet<string>;
}): Things {
  const out: Things = {};
  if (t.markers.length) out.markers = t.markers.map((m) => m.note);
  if (t.transcript.length) out.transcript = t.transcript.map((l) => l.text);
  if (t.slideChanges.length) out.slides = t.slideChanges.map((c) => c.page);
  if (t.annotationIds.size) out.notes = [...t.annotationIds];
  return out;
}

function split(log: JsonValue[], archives: string[]) {
  const s = splitLog(log);
  return {
    current: things(s.current),
    earlier: earlierTakes(s, archives).map((t) => ({
      archive: t.archive,
      ...(t.inLog ? {} : { inLog: false }),
      ...things(t),
    })),
  };
}

describe("which take a line of the log belongs to", () => {
  test.each<[string, JsonValue[], string[], ReturnType<typeof split>]>([
    [
      "a log with no recording lines is all the current take's",
      [mark(0, "before class"), said(500, "hello"), slide(800, 2)],
      [],
      { current: { markers: ["before class"], transcript: ["hello"], slides: [2] }, earlier: [] },
    ],
    [
      "a take continued after Stop (the recorder resumes the same file) stays one take",
      [start, mark(1000, "one"), stop(3000), resume(3000), mark(4000, "two"), stop(6000)],
      [],
      { current: { markers: ["one", "two"] }, earlier: [] },
    ],
    [
      "pausing and resuming keeps one take, markers set while paused included",
      [start, mark(1000, "one"), pause(2000), mark(2000, "paused"), resume(2000), mark(3000, "three"), stop(4000)],
      [],
      { current: { markers: ["one", "paused", "three"] }, earlier: [] },
    ],
    [
      "a new take's start after earlier audio moves everything before it to the archived take",
      [
        start,
        mark(1000, "old"),
        slide(1500, 3),
        note("n1", 1200),
        stop(9000),
        said(100, "old words"),
        start,
        mark(500, "new"),
        slide(600, 1),
      ],
      [A],
      {
        current: { markers: ["new"], slides: [1] },
        earlier: [{ archive: A, markers: ["old"], slides: [3], notes: ["n1"], transcript: ["old words"] }],
      },
    ],
    [
      "an import over recorded audio names its archive, whatever the folder's order",
      [start, mark(1000, "recorded"), stop(3000), imported(B), mark(2000, "imported")],
      [A, B],
      {
        current: { markers: ["imported"] },
        earlier: [
          { archive: A, inLog: false },
          { archive: B, markers: ["recorded"] },
        ],
      },
    ],
    [
      "an import that archived nothing (no audio before it) keeps the notes written before it",
      [mark(0, "before class"), imported(null), mark(5000, "listening")],
      [],
      { current: { markers: ["before class", "listening"] }, earlier: [] },
    ],
    [
      "a take stopped at 0:00 left no sound and was overwritten: its lines join the next take",
      [start, mark(0, "too early"), stop(0), start, mark(2000, "real")],
      [],
      { current: { markers: ["too early", "real"] }, earlier: [] },
    ],
    [
      "a take that ended without Stop (the program closed) was archived by the next start",
      [start, mark(1000, "cut short"), start, mark(1000, "again")],
      [A],
      { current: { markers: ["again"] }, earlier: [{ archive: A, markers: ["cut short"] }] },
    ],
    [
      "a marker set with nothing recording belongs to the take in audio.wav then, and moves on with it",
      [start, stop(5000), mark(1500, "replayed"), start, mark(100, "new take")],
      [A],
      { current: { markers: ["new take"] }, earlier: [{ archive: A, markers: ["replayed"] }] },
    ],
    [
      "a marker or note set while an earlier take's player held the position goes to that take",
      [
        start,
        mark(1000, "first"),
        stop(5000),
        start,
        stop(4000),
        mark(2500, "heard again", A),
        note("n2", 2500, A),
        mark(3000, "current"),
      ],
      [A],
      {
        current: { markers: ["current"] },
        earlier: [{ archive: A, markers: ["first", "heard again"], notes: ["n2"] }],
      },
    ],
    [
      "three takes map onto three archives in order",
      [
        start,
        mark(1, "t1"),
        stop(1000),
        start,
        mark(2, "t2"),
        stop(1000),
        start,
        mark(3, "t3"),
        stop(1000),
        start,
        mark(4, "t4"),
      ],
      [A, B, C],
      {
        current: { markers: ["t4"] },
        earlier: [
          { archive: A, markers: ["t1"] },
          { archive: B, markers: ["t2"] },
          { archive: C, markers: ["t3"] },
        ],
      },
    ],
    [
      "where the folder holds fewer archives than the log made, those takes get no file rather than another's",
      [start, mark(1, "t1"), stop(1000), start, mark(2, "t2"), stop(1000), start],
      [B],
      {
        current: {},
        earlier: [
          { archive: null, markers: ["t1"] },
          { archive: null, markers: ["t2"] },
          { archive: B, inLog: false },
        ],
      },
    ],
    [
      "an import's named archive pins the order: a stretch that disagrees is left apart, one that agrees is matched",
      [
        start,
        mark(1, "t1"),
        stop(1000),
        start,
        mark(2, "t2"),
        stop(1000),
        imported(B2),
        mark(3, "t3"),
        start,
        mark(4, "t4"),
      ],
      [A, B, B2, C],
      {
        current: { markers: ["t4"] },
        earlier: [
          { archive: null, markers: ["t1"] },
          { archive: A, inLog: false },
          { archive: B, inLog: false },
          { archive: B2, markers: ["t2"] },
          { archive: C, markers: ["t3"] },
        ],
      },
    ],
    [
      "a marker of an earlier take whose file was removed since stays listed under its name",
      [start, stop(1000), mark(500, "kept", A), start],
      [],
      { current: {}, earlier: [{ archive: null }, { archive: A, inLog: false, markers: ["kept"] }] },
    ],
  ])("%s", (_, log, archives, want) => {
    expect(split(log, archives)).toEqual(want);
  });
});
