// Finding the notes typed with a marker, which the index does not hold: the index's word rule and
// query language applied in the page, and the logs kept by their size so that a look reads only
// what changed.
import { describe, expect, test } from "vitest";
import type { SessionMeta } from "../src/api";
import { indexWords, parseNoteQuery, type Passage } from "../src/state/note_query";
import { SessionLogs, summarizeLog, type LogFiles } from "../src/state/session_logs";
import { makeMeta } from "./fake_program";

describe("words, split as the index splits them", () => {
  test.each<[string, string, string[]]>([
    ["letters and digits in any case", "RuBisCO fixes CO2", ["rubisco", "fixes", "co2"]],
    ["anything else separates", "foo_bar don't 3.14 e-mail", ["foo", "bar", "don", "t", "3", "14", "e", "mail"]],
    ["letters beyond ASCII", "Photosynthèse der Übung", ["photosynthèse", "der", "übung"]],
    ["other digits and number letters", "x² Ⅻ", ["x²", "ⅻ"]],
    ["a combining accent is no letter", "cafe\u0301 au lait", ["cafe", "au", "lait"]],
    ["a run of 39 bytes is kept", "a".repeat(39), ["a".repeat(39)]],
    ["a run of 40 bytes is left out", `x ${"a".repeat(40)} y`, ["x", "y"]],
    // Twenty letters of two bytes each: 40 bytes, though only 20 characters.
    ["the limit counts bytes, not characters", `x ${"é".repeat(20)} y ${"é".repeat(19)}`, ["x", "y", "é".repeat(19)]],
  ])("%s", (_, text, words) => {
    expect(indexWords(text)).toEqual(words);
  });
});

describe("the query language on a typed note", () => {
  const note = "RuBisCO fixes carbon during the Calvin cycle; exam on Friday";
  const passage: Passage = {
    words: indexWords(note),
    fields: { course: "Biology", session_id: "Biology_2024-03-07_090001", source: "note", doc_id: "" },
  };
  test.each<[string, boolean]>([
    ["rubisco", true],
    ["RUBISCO", true],
    ["rub", false],
    ["photosynthesis rubisco", true],
    ['"calvin cycle"', true],
    ["“calvin cycle”", true],
    ['"cycle calvin"', false],
    ['"calvin exam"', false],
    ['"calvin cycle', true],
    ["calvin_cycle", true],
    ["carbon-cycle", false],
    ["+exam +friday", true],
    ["+exam +monday", false],
    ["exam -friday", false],
    ["exam -monday", true],
    ["-exam", false],
    ["-(monday)", false],
    ["exam AND monday", false],
    ["exam OR monday", true],
    ["exam NOT friday", false],
    ["exam AND NOT monday", true],
    ["(monday OR friday) AND exam", true],
    ["(monday OR tuesday) AND exam", false],
    ["exam)", true],
    ["(exam", true],
    ["exam XOR monday", true],
    ["exam and monday", true],
    ["text:exam", true],
    ['text:"calvin cycle"', true],
    // Fields hold exact values; one field's values are either, different fields both.
    ["course:Biology", true],
    ["course:biology exam", false],
    ['course:"Biology" exam', true],
    ["exam course:Physics", false],
    ["exam course:Physics course:Biology", true],
    ["exam course:Biology session_id:Other", false],
    ["exam session_id:Biology_2024-03-07_090001", true],
    ["course:Physics OR exam", true],
    ["source:note exam", true],
    ["source:transcript exam", false],
    ["-source:transcript exam", true],
    // A typed note belongs to no document.
    ["doc_id:doc_1 exam", false],
    // What the program refuses to parse finds nothing here either.
    ["exam AND", false],
    ["OR exam", false],
    ["NOT exam", false],
    [`${"(".repeat(65)}exam`, false],
    ["", false],
    ["+", false],
  ])("%s", (query, found) => {
    expect(parseNoteQuery(query).score(passage) !== null).toBe(found);
  });

  test("a phrase spans a word too long to be indexed, as the index's positions do", () => {
    const p: Passage = { words: indexWords(`alpha ${"z".repeat(45)} beta`), fields: passage.fields };
    expect(parseNoteQuery('"alpha beta"').score(p)).not.toBeNull();
  });

  test("the score counts the distinct asked-for words a note holds, not those it must lack", () => {
    const q = parseNoteQuery("exam friday exam monday -tuesday");
    expect(q.score(passage)).toBe(2);
    expect(parseNoteQuery("exam NOT monday").score(passage)).toBe(1);
  });
});

describe("event logs kept by their size", () => {
  const marker = (ms: number, note: string, symbol = "⭐") =>
    JSON.stringify({ marker: symbol, note, t: "marker", timestamp_ms: ms }) + "\n";

  function disk() {
    const files = new Map<string, string>();
    const asked: string[] = [];
    const m = makeMeta("Biology", "Cells");
    const path = `/root/${m.course}/${m.session_id}/events.jsonl`;
    const io: LogFiles = {
      path: (s: SessionMeta) => `/root/${s.course}/${s.session_id}/events.jsonl`,
      size: async (p) => {
        asked.push(`size ${p}`);
        const f = files.get(p);
        return f === undefined ? null : new TextEncoder().encode(f).length;
      },
      text: async (p) => {
        asked.push(`read ${p}`);
        return files.get(p) ?? null;
      },
    };
    return { files, asked, m, path, logs: new SessionLogs(io) };
  }

  test("the notes of a log: blank notes, markers without a place and torn lines are passed over; a missing symbol is the pin", () => {
    const text =
      marker(61_000, "exam on Friday") +
      marker(5, "   ") +
      JSON.stringify({ t: "marker", note: "no place" }) +
      "\n" +
      JSON.stringify({ t: "marker", timestamp_ms: 0, note: "at the start" }) +
      "\n" +
      '{"t":"marker","timestamp_ms":9,"note":"torn';
    expect(summarizeLog(text).notes.map((n) => [n.atMs, n.marker, n.note])).toEqual([
      [61_000, "⭐", "exam on Friday"],
      [0, "📍", "at the start"],
    ]);
  });

  test("a log is read once per size: the same size is answered from what was read, a grown log is read again, a removed one has no notes", async () => {
    const { files, asked, m, path, logs } = disk();
    files.set(path, marker(1000, "exam on Friday"));
    expect((await logs.summary(m))?.notes.map((n) => n.note)).toEqual(["exam on Friday"]);
    expect((await logs.summary(m))?.notes.map((n) => n.note)).toEqual(["exam on Friday"]);
    expect(asked).toEqual([`size ${path}`, `read ${path}`, `size ${path}`]);
    files.set(path, files.get(path)! + marker(2000, "RuBisCO"));
    expect((await logs.summary(m))?.notes.map((n) => n.note)).toEqual(["exam on Friday", "RuBisCO"]);
    expect(asked.filter((a) => a.startsWith("read"))).toHaveLength(2);
    files.delete(path);
    expect(await logs.summary(m)).toBeNull();
    expect(logs.known(m)).toBeNull();
  });

  test("within one look a log is measured once, whoever asks; two asking at once share one read; a new look measures again", async () => {
    const { files, asked, m, path, logs } = disk();
    files.set(path, marker(1000, "exam"));
    logs.newLook();
    const [a, b] = await Promise.all([logs.summary(m, true), logs.summary(m, true)]);
    expect(a).toBe(b);
    await logs.summary(m, true);
    expect(asked).toEqual([`size ${path}`, `read ${path}`]);
    logs.newLook();
    await logs.summary(m, true);
    expect(asked).toEqual([`size ${path}`, `read ${path}`, `size ${path}`]);
  });

  test("a log whose size cannot be told is read at every look, and the passages it gives the index come from the same read", async () => {
    const { files, asked, m, path } = disk();
    const logs = new SessionLogs({
      path: () => path,
      text: async (p) => (asked.push(`read ${p}`), files.get(p) ?? null),
    });
    const annotation =
      JSON.stringify({ t: "slide_annotation", annotation_id: "a", kind: "text", geometry: { content: "see page 3" } }) +
      "\n";
    files.set(path, annotation + marker(5, "exam"));
    expect(await logs.summary(m)).toMatchObject({ chunks: 1, notes: [{ note: "exam" }] });
    await logs.summary(m);
    expect(asked).toEqual([`read ${path}`, `read ${path}`]);
  });

  test("the logs of sessions no longer listed are forgotten", async () => {
    const { files, m, path, logs } = disk();
    files.set(path, marker(1000, "exam"));
    await logs.summary(m);
    logs.keepOnly([makeMeta("Biology", "Other")]);
    expect(logs.known(m)).toBeNull();
  });
});
