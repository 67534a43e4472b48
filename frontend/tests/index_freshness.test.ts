// The rule that tells an index behind the sessions' files: what the manifest recorded against
// what the files give now, counted as the build counts them.
import { describe, expect, test } from "vitest";
import type { SessionMeta } from "../src/api";
import {
  countingWith,
  countLogChunks,
  countSidecarChunks,
  firstDifference,
  parseManifest,
} from "../src/state/index_freshness";
import { makeMeta } from "./fake_program";

const line = (v: object) => JSON.stringify(v);
const transcript = (text: string) => line({ t: "transcript", timestamp_ms: 1, end_ms: 2, text, source: "whisper" });
const note = (id: string, content: string, kind = "text") =>
  line({
    t: "slide_annotation",
    annotation_id: id,
    document_id: "doc_0",
    kind,
    slide_page: 1,
    timestamp_ms: 5,
    geometry: { content },
    style: {},
  });
const update = (id: string, content: string) =>
  line({ t: "slide_annotation_update", annotation_id: id, geometry: { content } });
const remove = (id: string) => line({ t: "slide_annotation_delete", annotation_id: id });

describe("counting a log's passages as the build does", () => {
  test.each<[string, string[], number]>([
    [
      "transcripts with text; blank ones (also U+0085, a Unicode space) give none",
      [transcript("hello"), transcript("  "), transcript("\u0085")],
      1,
    ],
    [
      "a note, a highlight; a marker and a note without text give none",
      [
        note("a", "x"),
        note("b", "y", "highlight"),
        line({ t: "marker", timestamp_ms: 1, marker: "📍", note: "not indexed" }),
        note("c", " "),
      ],
      2,
    ],
    [
      "an update that empties a note removes it; one that fills it adds it",
      [note("a", "x"), update("a", ""), note("b", ""), update("b", "now")],
      1,
    ],
    [
      "a deleted note is gone; a re-created one counts once",
      [note("a", "x"), remove("a"), note("b", "y"), remove("b"), note("b", "z"), note("b", "w")],
      1,
    ],
    ["an unreadable line and an annotation without id are skipped", ["{broken", note("", "x"), transcript("ok")], 1],
    ["an annotation of another kind is not indexed", [note("a", "x", "arrow")], 0],
  ])("%s", (_, log, n) => {
    expect(countLogChunks(log.join("\n") + "\n")).toBe(n);
  });

  test("a sidecar gives its pages with text; one that does not parse gives none", () => {
    expect(
      countSidecarChunks(
        JSON.stringify({ pages: [{ index: 1, text: "Lenses" }, { index: 2, text: " " }, { index: 3 }] }),
      ),
    ).toBe(1);
    expect(countSidecarChunks("{")).toBe(0);
  });
});

// One session of course Physics with one deck, as the manifest of a build over it records it.
function fixture() {
  const m = makeMeta("Physics", "Optics", {
    documents: [
      {
        id: "doc_0",
        title: "Lenses",
        original_filename: "lenses.pdf",
        pdf_filename: "lenses.pdf",
        kind: "pdf",
        viewable: true,
        error: null,
      },
    ],
  });
  const files = new Map<string, string>([
    [`${m.session_id}/events.jsonl`, [transcript("refraction"), note("a", "exam")].join("\n") + "\n"],
    [`${m.session_id}/lenses.pdf.text.json`, JSON.stringify({ pages: [{ index: 1, text: "Snell" }] })],
  ]);
  const entry = {
    course: "Physics",
    events_mtime: 1733000000,
    docs_mtime: { doc_0: 1733000000 } as Record<string, number>,
    chunk_count: 3,
  };
  const manifest = {
    schema_version: 2,
    last_built_at: "2026-12-15 19:00:00",
    sessions: { [m.session_id]: entry } as Record<string, object>,
    total_chunks: 3,
    transcript_chunks: 1,
    slide_chunks: 1,
    annotation_chunks: 1,
  };
  return { m, files, manifest, entry };
}

async function differenceOf(manifest: object, sessions: SessionMeta[], files: Map<string, string>) {
  const parsed = parseManifest(JSON.stringify(manifest));
  expect(parsed).not.toBeNull();
  const d = await firstDifference(
    parsed!,
    sessions,
    countingWith(async (m, name) => files.get(`${m.session_id}/${name}`) ?? null),
    (m) => m.name,
  );
  return d?.why ?? null;
}

describe("an index behind the sessions' files", () => {
  test.each<[string, (f: ReturnType<typeof fixture>) => SessionMeta[], string | null]>([
    ["nothing changed", (f) => [f.m], null],
    [
      "a marker added by another program changes nothing indexed",
      (f) => (
        f.files.set(
          `${f.m.session_id}/events.jsonl`,
          f.files.get(`${f.m.session_id}/events.jsonl`) +
            line({ t: "marker", timestamp_ms: 9, marker: "📍", note: "" }) +
            "\n",
        ),
        [f.m]
      ),
      null,
    ],
    [
      "a note added after the build",
      (f) => (
        f.files.set(
          `${f.m.session_id}/events.jsonl`,
          f.files.get(`${f.m.session_id}/events.jsonl`) + note("b", "new") + "\n",
        ),
        [f.m]
      ),
      "“Optics” changed since the index was built.",
    ],
    [
      "a note deleted after the build",
      (f) => (
        f.files.set(
          `${f.m.session_id}/events.jsonl`,
          f.files.get(`${f.m.session_id}/events.jsonl`) + remove("a") + "\n",
        ),
        [f.m]
      ),
      "“Optics” changed since the index was built.",
    ],
    [
      "the event log removed",
      (f) => (f.files.delete(`${f.m.session_id}/events.jsonl`), [f.m]),
      "“Optics” changed since the index was built.",
    ],
    [
      "a deck's text extracted after the build (same count: the sidecar is new)",
      (f) => {
        f.entry.docs_mtime = {};
        f.entry.chunk_count = 3;
        f.files.set(
          `${f.m.session_id}/events.jsonl`,
          [transcript("refraction"), note("a", "exam"), transcript("more")].join("\n"),
        );
        f.files.set(`${f.m.session_id}/lenses.pdf.text.json`, JSON.stringify({ pages: [] }));
        return [f.m];
      },
      "“Optics” changed since the index was built.",
    ],
    [
      "a document whose PDF name the build does not join to the folder",
      (f) => {
        const odd = { ...f.m.documents[0], id: "doc_1", pdf_filename: "sub/lenses.pdf" };
        f.files.set(
          `${f.m.session_id}/sub/lenses.pdf.text.json`,
          JSON.stringify({ pages: [{ index: 1, text: "elsewhere" }] }),
        );
        return [{ ...f.m, documents: [...f.m.documents, odd] }];
      },
      null,
    ],
    ["a session deleted (by another program)", () => [], "A session was deleted since the index was built."],
    [
      "a session created by another program",
      (f) => [f.m, makeMeta("Physics", "Waves")],
      "“Waves” is not in the index yet.",
    ],
    [
      "a session of the same folder name in another course",
      (f) => [{ ...f.m, course: "Optics II" }],
      "“Optics” moved to another course.",
    ],
  ])("%s", async (_, change, why) => {
    const f = fixture();
    const sessions = change(f);
    expect(await differenceOf(f.manifest, sessions, f.files)).toBe(why);
  });

  test("a manifest the window cannot read concludes nothing", () => {
    expect(parseManifest("{")).toBeNull();
    expect(parseManifest(JSON.stringify({ schema_version: 2, sessions: { x: { course: 1 } } }))).toBeNull();
    expect(parseManifest(JSON.stringify([2, null, {}, 0, 0, 0, 0]))).toBeNull();
  });
});
