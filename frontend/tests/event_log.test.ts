// The one reader of a session's event log: what a log still being written, or holding lines no
// part of the window knows, gives each part.
import { describe, expect, test } from "vitest";
import type { JsonValue } from "../src/api";
import { extendEventLog, logValues, readEventLog } from "../src/state/event_log";

const marker = (ts: number, note: string) => JSON.stringify({ t: "marker", timestamp_ms: ts, marker: "⭐", note });
const start = JSON.stringify({
  t: "recording_start",
  timestamp_ms: 0,
  sample_rate: 48000,
  channels: 1,
  sample_format: "I16",
});

// What each part reads out of the log, in short.
function parts(text: string) {
  const log = readEventLog(logValues(text));
  return {
    markers: log.markers.map((m) => m.note),
    transcript: log.transcript.map((l) => l.text),
    slides: log.slideChanges.map((c) => c.page),
    annotations: log.annotationLines.map((l) => l.annotation_id),
    takes: log.takeLines.map((l) => l.t),
  };
}
const none: ReturnType<typeof parts> = { markers: [], transcript: [], slides: [], annotations: [], takes: [] };

describe("reading a log that is being written or holds strange lines", () => {
  test.each<[string, string, Partial<typeof none>]>([
    [
      "a torn last line (the append still running) is passed over",
      `${marker(1000, "whole")}\n{"t":"marker","timestamp_ms":20`,
      { markers: ["whole"] },
    ],
    [
      "a torn line inside the file costs only itself",
      `${start}\n{"t":"recor\n${marker(1000, "after")}\n`,
      { markers: ["after"], takes: ["recording_start"] },
    ],
    [
      "blank lines and Windows line ends are read through",
      `\n\r\n${marker(1000, "crlf")}\r\n   \n`,
      { markers: ["crlf"] },
    ],
    [
      "values that are not objects give nothing",
      `"marker"\n["marker"]\nnull\n7\n${marker(5, "object")}\n`,
      { markers: ["object"] },
    ],
    [
      "a line without a kind, or with a kind that is not text, gives nothing",
      `{"timestamp_ms":1,"note":"x"}\n{"t":1,"timestamp_ms":1}\n`,
      {},
    ],
    [
      "kinds no part reads are passed over; the known ones around them still count",
      `{"t":"ink","timestamp_ms":1}\n{"t":"transcript","timestamp_ms":2,"end_ms":3,"text":" said "}\n{"t":"slide_change","timestamp_ms":4,"slide_page":2}\n{"t":"slide_annotation_delete","annotation_id":"a"}\n`,
      { transcript: ["said"], slides: [2], annotations: ["a"] },
    ],
  ])("%s", (_, text, want) => {
    expect(parts(text)).toEqual({ ...none, ...want });
  });
});

describe("lines appended to a log already read", () => {
  const values = (...lines: unknown[]) => lines.map((l) => JSON.parse(JSON.stringify(l)) as JsonValue);
  const read = values(
    { t: "recording_start", timestamp_ms: 0 },
    { t: "marker", timestamp_ms: 1000, marker: "⭐", note: "a" },
    { t: "marker", timestamp_ms: 5000, marker: "⭐", note: "b" },
    { t: "transcript", timestamp_ms: 0, end_ms: 900, text: "hello" },
    { t: "slide_change", timestamp_ms: 2000, slide_page: 2 },
  );
  // Appended lines must give each part what reading the whole log again gives, in the same
  // order: one before the last, one at a position already taken (after those there), one at the end.
  test.each<[string, JsonValue[]]>([
    ["a marker before the last one", values({ t: "marker", timestamp_ms: 3000, marker: "📍", note: "c" })],
    [
      "a marker at a position already taken",
      values({ t: "marker", timestamp_ms: 1000, marker: "📍", note: "same place" }),
    ],
    [
      "a slide change and a note at the end",
      values({ t: "slide_change", timestamp_ms: 9000, slide_page: 3 }, { t: "slide_annotation", annotation_id: "n1" }),
    ],
    [
      "a take's stop and a line no part reads",
      values({ t: "recording_stop", timestamp_ms: 7000 }, { t: "ink" }, "bare"),
    ],
  ])("%s", (_, more) => {
    expect(extendEventLog(readEventLog(read), more)).toEqual(readEventLog([...read, ...more]));
  });

  test("a part that gains nothing stays the same list, so what is made of it is not made again", () => {
    const log = readEventLog(read);
    const next = extendEventLog(log, values({ t: "marker", timestamp_ms: 8000, marker: "⭐", note: "d" }));
    expect(next.markers).not.toBe(log.markers);
    expect(next.transcript).toBe(log.transcript);
    expect(next.slideChanges).toBe(log.slideChanges);
    expect(next.annotationLines).toBe(log.annotationLines);
  });
});
