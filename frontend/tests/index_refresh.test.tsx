// The search index keeping itself fresh: the window rebuilds it by itself when sessions changed
// (here or in another program) and nothing records, says so quietly, answers searches from the
// old index meanwhile, and never leads to a session that is gone.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, test } from "vitest";
import type { IndexStatus, SearchHit } from "../src/api";
import { rebuildDelayMs } from "../src/state/search";
import { FakeProgram, renderApp } from "./render";

const built: IndexStatus = {
  built: true,
  schema_version: 2,
  total_chunks: 1,
  transcript_chunks: 0,
  slide_chunks: 0,
  annotation_chunks: 1,
  sessions_indexed: 1,
  last_built_at: "2001-01-01 10:00:00",
};

const panel = () => within(screen.getByRole("region", { name: "Search index" }));
const query = (text: string) =>
  fireEvent.input(screen.getByLabelText("Search all sessions"), { target: { value: text } });
const submit = () => fireEvent.submit(screen.getByRole("search"));
const noteLine = (id: string, content: string) =>
  JSON.stringify({
    t: "slide_annotation",
    annotation_id: id,
    document_id: "doc_0",
    kind: "text",
    slide_page: 1,
    timestamp_ms: 5,
    geometry: { content },
    style: {},
  }) + "\n";

// One session "Optics" whose index was built over one note; the manifest and its log are files
// the window can read, as they are on disk.
function optics() {
  const p = new FakeProgram();
  const s = p.add("Physics", "Optics", { created_at: "2001-01-01T09:00:00+00:00" });
  const id = s.meta.session_id;
  const passage = (text: string): SearchHit => ({
    source: "note",
    course: "Physics",
    session_id: id,
    doc_id: "doc_0",
    page: 1,
    timestamp_ms: 5,
    text,
    score: 1,
  });
  p.indexed = [passage("lenses bend light")];
  p.toIndex = [passage("lenses bend light")];
  p.indexStatus = built;
  const manifest = (chunks: number) =>
    JSON.stringify({
      schema_version: 2,
      last_built_at: built.last_built_at,
      sessions: { [id]: { course: "Physics", events_mtime: 978339600, docs_mtime: {}, chunk_count: chunks } },
      total_chunks: chunks,
      transcript_chunks: 0,
      slide_chunks: 0,
      annotation_chunks: chunks,
    });
  p.files.set(`${p.root}/.index/manifest.json`, manifest(1));
  p.files.set(`${p.dir(s)}/events.jsonl`, noteLine("a", "lenses bend light"));
  // A build writes the manifest of what it read.
  p.answer("build_search_index", () => {
    const log = String(p.files.get(`${p.dir(s)}/events.jsonl`) ?? "");
    p.indexed = [...p.toIndex];
    p.files.set(
      `${p.root}/.index/manifest.json`,
      manifest(log.split("\n").filter((l) => l.includes('"slide_annotation"')).length),
    );
    p.indexStatus = { ...built, last_built_at: "2001-01-01 11:00:00" };
    return p.indexStatus;
  });
  return { p, s, passage };
}

let delays: typeof rebuildDelayMs;
beforeEach(() => {
  delays = { ...rebuildDelayMs };
  rebuildDelayMs.annotation = 30;
});
afterEach(() => Object.assign(rebuildDelayMs, delays));

describe("rebuilding by itself", () => {
  test("another program's note, seen in the files, is rebuilt into the index when search opens; a second look finds nothing to do", async () => {
    const { p, s, passage } = optics();
    p.files.set(`${p.dir(s)}/events.jsonl`, noteLine("a", "lenses bend light") + noteLine("b", "prisms split it"));
    p.toIndex = [passage("lenses bend light"), passage("prisms split it")];
    const { started, model } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(p.argsOf("build_search_index")).toHaveLength(1));
    await waitFor(() => expect(panel().getByText(/Index ready/)).toBeTruthy());
    query("prisms");
    submit();
    await screen.findByText(/1 result for “prisms”/);
    await model.searchIndex.searchOpened();
    expect(p.argsOf("build_search_index")).toHaveLength(1);
  });

  test("a note made in the window is rebuilt after a pause, and a search already shown answers again with it", async () => {
    const { p, s, passage } = optics();
    const { started, model } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(panel().getByText(/Index ready/)).toBeTruthy());
    query("prisms");
    submit();
    await screen.findByText("Nothing found for “prisms”.");
    await model.session.open("Physics", s.meta.session_id);
    p.toIndex = [passage("lenses bend light"), passage("prisms split it")];
    await model.api.appendEvent({
      t: "slide_annotation",
      annotation_id: "b",
      document_id: "doc_0",
      kind: "text",
      slide_page: 1,
      timestamp_ms: 9,
      geometry: { content: "prisms split it" },
      style: {},
    });
    p.files.set(`${p.dir(s)}/events.jsonl`, noteLine("a", "lenses bend light") + noteLine("b", "prisms split it"));
    await waitFor(() => expect(p.argsOf("build_search_index")).toHaveLength(1));
    await screen.findByText(/1 result for “prisms”/);
    expect(screen.queryByRole("button", { name: "Build search index" })).toBeNull();
  });

  test("a later look reads only the files whose size changed", async () => {
    const { p, s } = optics();
    const other = p.add("Physics", "Waves", { created_at: "2001-01-01T09:30:00+00:00" });
    const manifest = JSON.parse(String(p.files.get(`${p.root}/.index/manifest.json`)));
    manifest.sessions[other.meta.session_id] = {
      course: "Physics",
      events_mtime: 978339600,
      docs_mtime: {},
      chunk_count: 1,
    };
    p.files.set(`${p.root}/.index/manifest.json`, JSON.stringify(manifest));
    p.files.set(`${p.dir(other)}/events.jsonl`, noteLine("w", "waves interfere"));
    p.indexStatus = { ...built, sessions_indexed: 2 };
    const { started, model } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(panel().getByText(/Index ready/)).toBeTruthy());
    const reads = () =>
      p
        .argsOf("<text>")
        .map((a) => String(a.path))
        .filter((x) => x.endsWith("events.jsonl"));
    await waitFor(() => expect(reads()).toHaveLength(2));
    p.files.set(`${p.dir(s)}/events.jsonl`, noteLine("a", "lenses bend light") + noteLine("b", "prisms"));
    await model.searchIndex.searchOpened();
    expect(reads().slice(2)).toEqual([`${p.dir(s)}/events.jsonl`]);
    // The change it found is rebuilt.
    expect(p.argsOf("build_search_index")).toHaveLength(1);
  });

  test("a difference the build itself cannot remove (files it reads otherwise) does not rebuild again and again", async () => {
    const { p } = optics();
    // A manifest that no build will make agree with the files.
    p.answer("build_search_index", () => {
      p.indexStatus = { ...built, last_built_at: "2001-01-01 11:00:00" };
      return p.indexStatus;
    });
    p.files.set(
      `${p.root}/.index/manifest.json`,
      String(p.files.get(`${p.root}/.index/manifest.json`))
        .replace('"chunk_count": 1', "")
        .replace('"chunk_count":1', '"chunk_count":7'),
    );
    const { started, model } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(p.argsOf("build_search_index")).toHaveLength(1));
    await waitFor(() => expect(panel().getByText(/Index ready/)).toBeTruthy());
    await model.searchIndex.searchOpened();
    await new Promise((r) => setTimeout(r, 50));
    expect(p.argsOf("build_search_index")).toHaveLength(1);
  });

  test("during a rebuild a search answers from the old index and says it is being updated; the top bar says so too", async () => {
    const { p, s } = optics();
    p.files.set(`${p.dir(s)}/events.jsonl`, noteLine("a", "lenses bend light") + noteLine("b", "prisms"));
    p.hold("build_search_index");
    const { started } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(panel().getByRole("status").textContent).toContain("Updating the search index"));
    expect(document.querySelector(".topbar .index-refresh")?.textContent).toContain("Updating search");
    query("lenses");
    submit();
    await screen.findByText(/1 result for “lenses”/);
    expect(screen.getByText(/these results come from the previous index/)).toBeTruthy();
    // Typing is never held up by the build.
    expect((screen.getByLabelText("Search all sessions") as HTMLInputElement).disabled).toBe(false);
    p.release("build_search_index");
    await waitFor(() => expect(screen.queryByText(/these results come from the previous index/)).toBeNull());
    expect(document.querySelector(".topbar .index-refresh")).toBeNull();
  });

  test("a failed rebuild shows the program's text with the build action, and is not retried by itself", async () => {
    const { p, s } = optics();
    p.files.set(`${p.dir(s)}/events.jsonl`, noteLine("a", "lenses bend light") + noteLine("b", "prisms"));
    p.fail("build_search_index", "commit: No space left on device (os error 28)");
    const { started } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() =>
      expect(panel().getByRole("alert").textContent).toBe(
        "The search index could not be built: commit: No space left on device (os error 28)",
      ),
    );
    expect(panel().getByRole("button", { name: "Build search index" })).toBeTruthy();
    await new Promise((r) => setTimeout(r, 50));
    expect(p.argsOf("build_search_index")).toHaveLength(1);
  });
});

describe("sessions that are gone", () => {
  test("a deleted session's words are not shown, and the deletion is rebuilt out of the index", async () => {
    const { p, passage } = optics();
    const other = p.add("Physics", "Waves", { created_at: "2001-01-01T09:30:00+00:00" });
    const gone: SearchHit = { ...passage("lenses of waves"), session_id: other.meta.session_id };
    p.indexed = [passage("lenses bend light"), gone];
    const { started, model } = await renderApp(p, { name: "home" });
    await started;
    await model.api.deleteSession("Physics", other.meta.session_id);
    await model.library.refreshCourse("Physics");
    p.toIndex = [passage("lenses bend light")];
    p.hold("build_search_index");
    model.router.go({ name: "search" });
    await screen.findByLabelText("Search all sessions");
    query("lenses");
    submit();
    await screen.findByText(/1 result for “lenses”/);
    expect(screen.queryByText(/of waves/)).toBeNull();
    await waitFor(() => expect(p.argsOf("build_search_index").length).toBeGreaterThan(0));
    p.release("build_search_index");
  });

  test("a hit of a session deleted by another program opens a plain “This session was deleted.”, without a path", async () => {
    const { p, s } = optics();
    const { started, model } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(panel().getByText(/Index ready/)).toBeTruthy());
    query("lenses");
    submit();
    const link = await screen.findByRole("link", { name: /lenses bend light/ });
    p.sessions.splice(p.sessions.indexOf(s), 1);
    window.location.hash = link.getAttribute("href")!;
    await screen.findByText("This session was deleted.");
    expect(document.body.textContent).not.toContain(p.root);
    expect(document.body.textContent).not.toContain("session not found");
    // The lists learn it too.
    await waitFor(() => expect(model.library.holds("Physics", s.meta.session_id)).toBe(false));
  });
});
