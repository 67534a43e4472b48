// Rebuilding a session's annotations from its event log, by the rule the program's index build
// and MCP server use, and the order the annotation list shows them in.
import { describe, expect, test } from "vitest";
import type { JsonValue } from "../src/api";
import { listOrder, replayAnnotations } from "../src/slides/replay";

const create = (id: string, extra: Record<string, JsonValue> = {}): JsonValue => ({
  t: "slide_annotation",
  annotation_id: id,
  document_id: "doc_0",
  kind: "highlight",
  slide_page: 1,
  timestamp_ms: 5000,
  geometry: { content: `text ${id}`, rects: [[10, 500, 100, 520]] },
  style: { color: "#ffd54f" },
  ...extra,
});
const update = (id: string, extra: Record<string, JsonValue>): JsonValue => ({
  t: "slide_annotation_update",
  annotation_id: id,
  timestamp_ms: 0,
  ...extra,
});
const del = (id: string): JsonValue => ({ t: "slide_annotation_delete", annotation_id: id, timestamp_ms: 0 });

const summary = (events: JsonValue[]) => replayAnnotations(events).map((a) => [a.id, a.content, a.color]);

describe("replay", () => {
  const cases: { name: string; events: JsonValue[]; want: [string, string, string][] }[] = [
    {
      name: "an update changes text and colour separately and keeps the rest of the creation",
      events: [
        create("a"),
        update("a", { style: { color: "#81c784" } }),
        update("a", { geometry: { content: "new text" } }),
      ],
      want: [["a", "new text", "#81c784"]],
    },
    {
      name: "a deletion removes the annotation",
      events: [create("a"), create("b"), del("a")],
      want: [["b", "text b", "#ffd54f"]],
    },
    {
      name: "a re-created id keeps its first place with the new values",
      events: [create("a"), create("b"), del("a"), create("a", { geometry: { content: "again" } })],
      want: [
        ["a", "again", "#ffd54f"],
        ["b", "text b", "#ffd54f"],
      ],
    },
    {
      name: "a second creation without a deletion replaces the first whole, in its place",
      events: [
        create("a"),
        create("b"),
        update("a", { style: { color: "#f06292" } }),
        create("a", { geometry: { content: "second" }, style: {} }),
      ],
      want: [
        ["a", "second", ""],
        ["b", "text b", "#ffd54f"],
      ],
    },
    {
      name: "an update or deletion before the creation is ignored",
      events: [update("a", { geometry: { content: "early" } }), del("a"), create("a")],
      want: [["a", "text a", "#ffd54f"]],
    },
    {
      name: "lines that are not usable creations are passed over",
      events: [
        create(""),
        create("k", { kind: "arrow" }),
        create("p", { slide_page: 0 }),
        create("s", { slide_page: "2" }),
        create("d", { document_id: 3 }),
        { t: "marker", timestamp_ms: 1, annotation_id: "m" },
        "a bare string",
        [1, 2],
        null,
      ],
      want: [],
    },
    {
      name: "a creation the viewer cannot place still replaces the id's earlier one",
      events: [create("a"), create("a", { kind: "arrow" })],
      want: [],
    },
  ];
  test.each(cases)("$name", ({ events, want }) => {
    expect(summary(events)).toEqual(want);
  });

  test("geometry is read as stored, broken boxes left out, and defaults fill missing style and text", () => {
    const [h, n] = replayAnnotations([
      create("h", {
        geometry: { content: "x", rects: [[100, 520, 10, 500], [1, 2, 3], "no", [0, 0, 5, Number.NaN]] as JsonValue },
      }),
      create("n", { kind: "text", timestamp_ms: -3, geometry: { at: [50, 60] }, style: null }),
    ]);
    expect(h.rects).toEqual([[10, 500, 100, 520]]);
    expect(n).toMatchObject({ kind: "text", content: "", color: "", at: [50, 60], rects: [], timestampMs: 0 });
  });
});

test("the list goes by page, then from the top of the slide down and left to right", () => {
  const list = replayAnnotations([
    create("p2", { slide_page: 2 }),
    create("low", { geometry: { rects: [[10, 100, 50, 120]] } }),
    create("right", { geometry: { rects: [[300, 500, 400, 520]] } }),
    create("note", { kind: "text", geometry: { at: [10, 530], content: "n" } }),
    create("left", { geometry: { rects: [[10, 500, 100, 520]] } }),
  ]);
  expect(listOrder(list).map((a) => a.id)).toEqual(["note", "left", "right", "low", "p2"]);
});
