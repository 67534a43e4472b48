// The search screen: the index's states and its build, the query with its filters, the grouped
// results and where each one leads.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import type { IndexStatus, SearchHit } from "../src/api";
import { markWords, queryWords } from "../src/screens/search/highlight";
import { parseHash } from "../src/state/router";
import { audioElement, silentWav, stubMedia } from "./media";
import type { FakeSession } from "./fake_program";
import { FakeProgram, renderApp } from "./render";

const builtStatus: IndexStatus = {
  built: true,
  schema_version: 2,
  total_chunks: 4,
  transcript_chunks: 1,
  slide_chunks: 1,
  annotation_chunks: 2,
  sessions_indexed: 1,
  last_built_at: "2099-01-01 08:00:00",
};

function hit(h: Partial<SearchHit> & Pick<SearchHit, "source" | "course" | "session_id" | "text">): SearchHit {
  return { doc_id: null, page: null, timestamp_ms: null, score: 1, ...h };
}

// One session with a document, and one indexed passage of each kind.
function optics(audioMs?: number) {
  const p = new FakeProgram();
  const s = p.add(
    "Physics",
    "Optics",
    {
      documents: [
        {
          id: "doc_1",
          title: "Lenses",
          original_filename: "lenses.pdf",
          pdf_filename: "lenses.pdf",
          kind: "pdf",
          viewable: true,
          error: null,
        },
      ],
    },
    audioMs,
  );
  const id = s.meta.session_id;
  p.toIndex = [
    hit({
      source: "note",
      course: "Physics",
      session_id: id,
      doc_id: "doc_1",
      page: 2,
      timestamp_ms: 61_000,
      text: "Refraction is on the exam",
    }),
    hit({
      source: "transcript",
      course: "Physics",
      session_id: id,
      timestamp_ms: 125_000,
      text: "Snell's law of refraction, as promised",
    }),
    hit({
      source: "slide",
      course: "Physics",
      session_id: id,
      doc_id: "doc_1",
      page: 1,
      text: "Refraction and REFRACTION indices",
    }),
    hit({
      source: "highlight",
      course: "Physics",
      session_id: id,
      doc_id: "doc_1",
      page: 1,
      timestamp_ms: 0,
      text: "total internal refraction",
    }),
  ];
  return { p, s };
}

const panel = () => within(screen.getByRole("region", { name: "Search index" }));
const query = (text: string) =>
  fireEvent.input(screen.getByLabelText("Search all sessions"), { target: { value: text } });
const submit = () => fireEvent.submit(screen.getByRole("search"));
const groups = () => [...document.querySelectorAll(".search-results .hit-group h2")].map((h) => h.textContent);

async function built(p: FakeProgram) {
  p.indexed = [...p.toIndex];
  p.indexStatus = { ...builtStatus, sessions_indexed: p.sessions.length };
  const r = await renderApp(p, { name: "search" });
  await r.started;
  await waitFor(() => expect(panel().getByText(/Index ready/)).toBeTruthy());
  return r;
}

describe("index state", () => {
  test("never built: opening search builds it by itself, with progress from the build's events, then the index is ready", async () => {
    const { p } = optics();
    p.hold("build_search_index");
    const { started } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(panel().getByRole("status").textContent).toContain("Starting the build"));
    expect(p.argsOf("build_search_index")).toHaveLength(1);
    p.emit("index-build-progress", { done: 0, label: "starting", total: 4 });
    p.emit("index-build-progress", { done: 3, label: "Physics_2024-03-07_090001", total: 4 });
    await waitFor(() =>
      expect(panel().getByRole("status").textContent).toContain("Indexed 3 of 4 sessions (Physics_2024-03-07_090001)"),
    );
    const bar = panel().getByRole("progressbar", { name: "Search index build" }) as HTMLProgressElement;
    expect([bar.value, bar.max]).toEqual([3, 4]);
    p.release("build_search_index");
    await waitFor(() =>
      expect(panel().getByText(/Index ready: 1 session, 4 passages, built on 2024-03-07 at 12:00/)).toBeTruthy(),
    );
    expect(panel().queryByRole("progressbar")).toBeNull();
  });

  test("a build's progress over hundreds of sessions redraws its line a few times a second, ending on the latest word", async () => {
    const { p } = optics();
    p.hold("build_search_index");
    const { started } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(p.argsOf("build_search_index")).toHaveLength(1));
    p.emit("index-build-progress", { done: 0, label: "starting", total: 500 });
    await waitFor(() =>
      expect((panel().getByRole("progressbar", { name: "Search index build" }) as HTMLProgressElement).max).toBe(500),
    );
    const line = panel().getByRole("status");
    let drawn = 0;
    const watch = new MutationObserver(() => drawn++);
    watch.observe(line, { subtree: true, characterData: true, childList: true });
    // One event per session, each in a task of its own as the bridge delivers them.
    for (let i = 1; i <= 500; i++) {
      p.emit("index-build-progress", { done: i, label: `Physics_${i}`, total: 500 });
      await new Promise((r) => setTimeout(r, 1));
    }
    await waitFor(() => expect(line.textContent).toContain("Indexed 500 of 500 sessions (Physics_500)"));
    watch.disconnect();
    expect(drawn).toBeGreaterThan(0);
    expect(drawn).toBeLessThan(40);
  });

  test("with no session at all there is nothing to build yet", async () => {
    const { started } = await renderApp(new FakeProgram(), { name: "search" });
    await started;
    await waitFor(() => expect(panel().getByText(/nothing to search yet/)).toBeTruthy());
    expect(panel().queryByRole("button")).toBeNull();
  });

  test("a failed build shows the program's text and leaves the action usable", async () => {
    const { p } = optics();
    p.fail("build_search_index", "commit: No space left on device (os error 28)");
    const { started } = await renderApp(p, { name: "search" });
    await started;
    fireEvent.click(await panel().findByRole("button", { name: "Build search index" }));
    await waitFor(() =>
      expect(panel().getByRole("alert").textContent).toBe(
        "The search index could not be built: commit: No space left on device (os error 28)",
      ),
    );
    expect((panel().getByRole("button", { name: "Build search index" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test("a build already running (started before the page reloaded) is followed to its end, not reported as a failure", async () => {
    const { p } = optics();
    p.fail("build_search_index", "index build already in progress");
    const { started } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(p.argsOf("build_search_index")).toHaveLength(1));
    p.emit("index-build-progress", { done: 1, label: "Physics_x", total: 2 });
    await waitFor(() => expect(panel().getByRole("status").textContent).toContain("Indexed 1 of 2 sessions"));
    expect(panel().queryByRole("alert")).toBeNull();
    p.indexStatus = builtStatus;
    p.emit("index-build-progress", { done: 2, label: "done", total: 2 });
    await waitFor(() => expect(panel().getByText(/Index ready/)).toBeTruthy());
  });

  test("the status is loading until it answers, and an unreadable manifest shows the text with a retry and the build", async () => {
    const { p } = optics();
    p.hold("search_index_status");
    p.fail("search_index_status", "missing field `schema_version` at line 1 column 2");
    const { started } = await renderApp(p, { name: "search" });
    await started;
    expect(panel().getByRole("status").textContent).toBe("Reading the search index…");
    p.release("search_index_status");
    await waitFor(() =>
      expect(panel().getByRole("alert").textContent).toContain("missing field `schema_version` at line 1 column 2"),
    );
    expect(panel().getByRole("button", { name: "Build search index" })).toBeTruthy();
    p.restore("search_index_status");
    p.indexStatus = builtStatus;
    fireEvent.click(panel().getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(panel().getByText(/Index ready/)).toBeTruthy());
  });

  test.each<[string, (p: FakeProgram) => void]>([
    [
      "a session created after the build",
      (p) => p.add("Physics", "Later", { created_at: "2099-01-01T09:30:00+00:00" }),
    ],
    [
      "more sessions listed than indexed",
      (p) => p.add("Chemistry", "Acids", { created_at: "2001-01-01T09:00:00+00:00" }),
    ],
  ])("out of date: %s; said while a take runs, rebuilt by itself after Stop", async (_, change) => {
    const { p, s } = optics();
    p.indexStatus = { ...builtStatus, last_built_at: "2099-01-01 00:00:00" };
    p.sessions[0].meta.created_at = "2001-01-01T09:00:00+00:00";
    change(p);
    p.current = s;
    p.take = s;
    p.recorder = { is_recording: true, is_paused: false, elapsed_ms: 1000, sample_rate: 48000, channels: 2 };
    const { started, model } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(panel().getByText(/out of date/)).toBeTruthy());
    expect(panel().getByText(/updated by itself once the recording stops/)).toBeTruthy();
    expect(panel().getByRole("button", { name: "Build search index" })).toBeTruthy();
    expect(p.argsOf("build_search_index")).toHaveLength(0);
    await model.recorder.stop();
    await waitFor(() => expect(p.argsOf("build_search_index")).toHaveLength(1));
    await waitFor(() => expect(panel().getByText(/Index ready/)).toBeTruthy());
  });

  test("an annotation added in the window makes a built index out of date; a marker does not; a build makes it ready again", async () => {
    const { p, s } = optics();
    s.meta.created_at = "2001-01-01T09:00:00+00:00";
    const { model } = await built(p);
    await model.session.open("Physics", s.meta.session_id);
    await model.api.appendEvent({ t: "marker", timestamp_ms: 5, marker: "📍", note: "" });
    expect(panel().queryByText(/out of date/)).toBeNull();
    await model.api.appendEvent({
      t: "slide_annotation",
      annotation_id: "a1",
      document_id: "doc_1",
      kind: "text",
      slide_page: 1,
      timestamp_ms: 5,
      geometry: { content: "see page 3" },
      style: {},
    });
    await waitFor(() => expect(panel().getByText(/Sessions changed since the index was built/)).toBeTruthy());
    fireEvent.click(panel().getByRole("button", { name: "Build search index" }));
    await waitFor(() => expect(panel().getByText(/Index ready/)).toBeTruthy());
  });
});

describe("searching", () => {
  test("results come grouped by kind in a fixed order, with the query's words marked and where each was said or shown", async () => {
    const { p, s } = optics();
    await built(p);
    query("refraction NOT exam");
    submit();
    await waitFor(() => expect(groups()).toEqual(["Transcript 1", "Slides 1", "Highlights 1", "Notes 1"]));
    const byGroup = (name: string) => within(screen.getByRole("region", { name: new RegExp(`^${name}`) }));
    const slide = byGroup("Slides").getByRole("link");
    expect([...slide.querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["Refraction", "REFRACTION"]);
    expect(slide.querySelector(".hit-where")!.textContent).toBe("Physics · Optics · Lenses, slide 1");
    expect(byGroup("Transcript").getByRole("link").querySelector(".hit-where")!.textContent).toBe(
      "Physics · Optics · 2:05",
    );
    // A note made at 1:01 on slide 2 names both; a highlight at position 0 is at 0:00.
    expect(byGroup("Notes").getByRole("link").querySelector(".hit-where")!.textContent).toBe(
      "Physics · Optics · Lenses, slide 2 · 1:01",
    );
    expect(byGroup("Highlights").getByRole("link").querySelector(".hit-where")!.textContent).toBe(
      "Physics · Optics · Lenses, slide 1 · 0:00",
    );
    // "exam" is asked to be absent, "NOT" is an operator: neither is marked.
    expect([...byGroup("Notes").getByRole("link").querySelectorAll("mark")].map((m) => m.textContent)).toEqual([
      "Refraction",
    ]);
    const where = (g: string) => parseHash(byGroup(g).getByRole("link").getAttribute("href")!);
    const base = { name: "session", course: "Physics", sessionId: s.meta.session_id };
    expect(where("Transcript")).toEqual({ ...base, at: { kind: "time", ms: 125_000 } });
    expect(where("Slides")).toEqual({ ...base, at: { kind: "page", doc: "doc_1", page: 1 } });
    expect(where("Notes")).toEqual({ ...base, at: { kind: "page", doc: "doc_1", page: 2 } });
  });

  test("the filters go to the program: the course as its argument, the session as a clause, the kinds as include", async () => {
    const { p, s } = optics();
    p.add("Chemistry", "Acids");
    await built(p);
    query("refraction");
    submit();
    await screen.findByText(/results? for/);
    fireEvent.change(screen.getByLabelText("Course"), { target: { value: "Physics" } });
    fireEvent.change(screen.getByLabelText("Session"), { target: { value: s.meta.session_id } });
    fireEvent.click(screen.getByLabelText("Transcript"));
    fireEvent.click(screen.getByLabelText("Slides"));
    await waitFor(() => expect(groups()).toEqual(["Highlights 1", "Notes 1"]));
    expect(p.argsOf("search_hybrid").at(-1)).toEqual({
      query: `(refraction) session_id:"${s.meta.session_id}"`,
      course: "Physics",
      topK: 60,
      include: ["highlight", "note"],
    });
    // Another course forgets the session; a session can only be chosen within a course.
    fireEvent.change(screen.getByLabelText("Course"), { target: { value: "" } });
    expect((screen.getByLabelText("Session") as HTMLSelectElement).disabled).toBe(true);
    await waitFor(() => expect(p.argsOf("search_hybrid").at(-1)).toMatchObject({ query: "refraction", course: null }));
    // No kind at all asks nothing of the program.
    fireEvent.click(screen.getByLabelText("Highlights"));
    const calls = p.argsOf("search_hybrid").length;
    fireEvent.click(screen.getByLabelText("Notes"));
    expect(screen.getByText(/Choose at least one kind/)).toBeTruthy();
    expect(p.argsOf("search_hybrid")).toHaveLength(calls);
  });

  test.each([
    // The manifest says built, but the engine's files are gone.
    ["index not built — open Models… and click Build search index", /missing on disk/],
    ["reader: index schema version 1 is not 3; build the search index again", /made by an earlier version/],
  ])("the program's %s becomes the build action; after building the query runs again", async (text, shown) => {
    const { p } = optics();
    p.indexStatus = builtStatus;
    p.fail("search_hybrid", text);
    p.answer("build_search_index", () => {
      p.restore("search_hybrid");
      p.indexed = [...p.toIndex];
      return builtStatus;
    });
    const { started } = await renderApp(p, { name: "search" });
    await started;
    query("refraction");
    submit();
    const results = () => within(document.querySelector<HTMLElement>(".search-results")!);
    await waitFor(() => expect(results().getByText(shown)).toBeTruthy());
    expect(document.body.textContent).not.toContain(text);
    fireEvent.click(results().getByRole("button", { name: "Build search index" }));
    await waitFor(() => expect(results().getByText(/4 results for “refraction”/)).toBeTruthy());
  });

  test("a query the program cannot parse shows its text with a hint; nothing found says so", async () => {
    const { p } = optics();
    await built(p);
    p.fail("search_hybrid", "parse query: QueryParserError: Syntax: <expression> AND <expression>");
    query("refraction AND");
    submit();
    await waitFor(() =>
      expect(screen.getByRole("alert").textContent).toBe(
        "The search could not run: parse query: QueryParserError: Syntax: <expression> AND <expression>",
      ),
    );
    expect(screen.getByText(/needs words on both sides/)).toBeTruthy();
    p.restore("search_hybrid");
    query("diffraction");
    submit();
    await waitFor(() => expect(screen.getByText("Nothing found for “diffraction”.")).toBeTruthy());
  });

  test("an answer that arrives after a newer query's answer is dropped", async () => {
    const { p } = optics();
    await built(p);
    const pending: ((v: SearchHit[]) => void)[] = [];
    p.answer("search_hybrid", () => new Promise<SearchHit[]>((resolve) => pending.push(resolve)));
    query("old");
    submit();
    query("new");
    submit();
    await waitFor(() => expect(pending).toHaveLength(2));
    pending[1]([
      hit({ source: "transcript", course: "Physics", session_id: p.sessions[0].meta.session_id, text: "the new one" }),
    ]);
    await screen.findByText(/1 result for “new”/);
    pending[0]([]);
    await new Promise((r) => setTimeout(r, 20));
    expect(screen.getByText(/1 result for “new”/)).toBeTruthy();
    expect(screen.queryByText(/Nothing found/)).toBeNull();
  });

  test("typing searches once the typing pauses; the query and results are still there after leaving the screen", async () => {
    const { p } = optics();
    const { model } = await built(p);
    for (const t of ["r", "re", "refr", "refraction"]) query(t);
    await screen.findByText(/4 results for “refraction”/);
    expect(p.argsOf("search_hybrid").map((a) => a.query)).toEqual(["refraction"]);
    model.router.go({ name: "settings" });
    await screen.findByRole("heading", { level: 1, name: "Settings" });
    model.router.go({ name: "search" });
    await screen.findByText(/4 results for “refraction”/);
    expect((screen.getByLabelText("Search all sessions") as HTMLInputElement).value).toBe("refraction");
  });

  test("Ctrl+K on the search screen puts the cursor back in the query", async () => {
    const { p } = optics();
    await built(p);
    const box = screen.getByLabelText("Search all sessions");
    screen.getByRole("button", { name: "Rebuild index" }).focus();
    fireEvent.keyDown(document.activeElement!, { key: "k", ctrlKey: true });
    await waitFor(() => expect(document.activeElement).toBe(box));
  });
});

describe("opening a result", () => {
  test("a transcript result plays from its time once the session's player is there, again when asked again; a slide result turns the viewer", async () => {
    stubMedia();
    const { p, s } = optics(200_000);
    p.files.set(`${p.dir(s)}/audio.wav`, silentWav(200));
    const { model } = await built(p);
    query("snell");
    submit();
    const link = await screen.findByRole("link", { name: /Snell's law/ });
    fireEvent.click(link);
    window.location.hash = link.getAttribute("href")!;
    await waitFor(() => expect(audioElement()?.currentTime).toBe(125));
    expect(Number((screen.getByRole("slider", { name: "Position in the recording" }) as HTMLInputElement).value)).toBe(
      125_000,
    );
    expect(model.session.is("Physics", s.meta.session_id)).toBe(true);
    // The record answered again (documents added) is not a new request.
    model.playback.seek(3000);
    model.session.update({ ...model.session.meta.value!, name: "Optics" });
    expect(audioElement().currentTime).toBe(3);
    model.router.go(parseHash(link.getAttribute("href")!));
    await waitFor(() => expect(audioElement().currentTime).toBe(125));
    model.router.go({
      name: "session",
      course: "Physics",
      sessionId: s.meta.session_id,
      at: { kind: "page", doc: "doc_1", page: 2 },
    });
    await waitFor(() => expect(model.slides.target.value).toMatchObject({ documentId: "doc_1", page: 2 }));
    expect(audioElement().currentTime).toBe(125);
  });
});

describe("marking the query's words", () => {
  test.each<[string, string, string[]]>([
    ["eigen value", "Eigen values and an EIGEN value", ["Eigen", "EIGEN", "value"]],
    ['"spectral theorem" OR proof', "The spectral theorem has a proof", ["spectral", "theorem", "proof"]],
    ['matrix course:"Linear Algebra" session_id:"x_1"', "Linear matrix algebra", ["matrix"]],
    ["Übung", "zur übung", ["übung"]],
    ["law", "Snell's lawful law", ["law"]],
    ["lens NOT mirror -prism", "lens, mirror and prism", ["lens"]],
    ['optics NOT (mirror OR "flat glass") glass', "optics: mirror, flat glass", ["optics", "glass"]],
  ])("%s in %s", (q, text, marked) => {
    expect(
      markWords(text, queryWords(q))
        .filter((p) => p.mark)
        .map((p) => p.text),
    ).toEqual(marked);
    expect(
      markWords(text, queryWords(q))
        .map((p) => p.text)
        .join(""),
    ).toBe(text);
  });
});

describe("notes typed with a marker", () => {
  const markerLine = (ms: number, note: string, symbol = "⭐") =>
    JSON.stringify({ marker: symbol, note, t: "marker", timestamp_ms: ms }) + "\n";
  const logReads = (p: FakeProgram) => p.argsOf("<text>").filter((a) => String(a.path).endsWith("events.jsonl")).length;
  const logSizes = (p: FakeProgram) => p.argsOf("<size>").filter((a) => String(a.path).endsWith("events.jsonl")).length;
  const typedHits = () =>
    [...document.querySelectorAll<HTMLAnchorElement>(".search-results a[data-typed]")].map(
      (a) => a.querySelector(".hit-text")!.textContent,
    );

  // Optics with its indexed passages, and a session of another course; each log on disk.
  async function withLogs(logs: (p: FakeProgram, optics: FakeSession) => void) {
    const { p, s } = optics(200_000);
    const cells = p.add("Biology", "Cells");
    p.files.set(`${p.dir(s)}/events.jsonl`, "");
    p.files.set(`${p.dir(cells)}/events.jsonl`, "");
    logs(p, s);
    const r = await built(p);
    await waitFor(() => expect(r.model.typedNotes.version.value).toBeGreaterThan(0));
    return { ...r, p, s, cells };
  }

  test("a note of another session's log leads the notes with its symbol and moment, and opens the session there", async () => {
    stubMedia();
    const { s } = await withLogs((p, s) => {
      p.files.set(
        `${p.dir(s)}/events.jsonl`,
        markerLine(61_500, "Refraction: learn Snell for the exam") + markerLine(0, "refraction first", ""),
      );
      p.files.set(`${p.dir(s)}/audio.wav`, silentWav(200));
    });
    query("refraction snell");
    submit();
    await waitFor(() => expect(groups()).toEqual(["Transcript 1", "Slides 1", "Highlights 1", "Notes 3"]));
    const notes = within(screen.getByRole("region", { name: /^Notes/ })).getAllByRole("link");
    // The note holding both words first, then the other typed one, then the index's note.
    expect(notes.map((a) => a.querySelector(".hit-text")!.textContent)).toEqual([
      "⭐ Refraction: learn Snell for the exam",
      "📍 refraction first",
      "Refraction is on the exam",
    ]);
    expect(notes.map((a) => a.querySelector(".hit-where")!.textContent)).toEqual([
      "Physics · Optics · 1:01",
      "Physics · Optics · 0:00",
      "Physics · Optics · Lenses, slide 2 · 1:01",
    ]);
    expect([...notes[0].querySelectorAll("mark")].map((m) => m.textContent)).toEqual(["Refraction", "Snell"]);
    expect(screen.getByText(/6 results for “refraction snell”/)).toBeTruthy();
    const base = { name: "session", course: "Physics", sessionId: s.meta.session_id };
    expect(parseHash(notes[1].getAttribute("href")!)).toEqual({ ...base, at: { kind: "time", ms: 0 } });
    window.location.hash = notes[0].getAttribute("href")!;
    await waitFor(() => expect(audioElement()?.currentTime).toBe(61.5));
  });

  test("a note typed a moment ago is found at once, from the open session's log and, once another is open, from its file; a search reads no log it need not", async () => {
    const { p, s, cells, model } = await withLogs((p) => (p.logsOnDisk = true));
    const reads = logReads(p);
    query("photosynthesis");
    submit();
    await screen.findByText("Nothing found for “photosynthesis”.");
    // Nothing open: a search measures no log and reads none.
    expect([logReads(p), logSizes(p)]).toEqual([reads, 2]);

    await model.session.open("Biology", cells.meta.session_id);
    await waitFor(() => expect(model.session.events.value.state).toBe("ready"));
    await model.session.addMarker({
      t: "marker",
      timestamp_ms: 4000,
      marker: "⭐",
      note: "Photosynthesis needs RuBisCO",
    });
    const sizes = logSizes(p);
    query("rubisco");
    submit();
    await screen.findByText(/1 result for “rubisco”/);
    expect(typedHits()).toEqual(["⭐ Photosynthesis needs RuBisCO"]);
    expect([logReads(p), logSizes(p)]).toEqual([reads, sizes]);

    // Another session open: the note's log is measured, found grown and read again.
    await model.session.open("Physics", s.meta.session_id);
    query("photosynthesis");
    submit();
    await screen.findByText(/1 result for “photosynthesis”/);
    expect(typedHits()).toEqual(["⭐ Photosynthesis needs RuBisCO"]);
    expect(logReads(p)).toBe(reads + 1);
    expect(
      screen.getByRole("link", { name: /Photosynthesis needs RuBisCO/ }).querySelector(".hit-where")!.textContent,
    ).toBe("Biology · Cells · 0:04");
    // Measured since it was left, and Optics' log held by the window: the next search measures none.
    await waitFor(() => expect(model.session.events.value.state).toBe("ready"));
    const measured = logSizes(p);
    query("needs");
    submit();
    await screen.findByText(/1 result for “needs”/);
    expect(typedHits()).toEqual(["⭐ Photosynthesis needs RuBisCO"]);
    expect([logReads(p), logSizes(p)]).toEqual([reads + 1, measured]);
  });

  test.each<[string, string, { course?: string; session?: "cells" | "other"; off?: string[] }, string[]]>([
    ["in every course", "exam", {}, ["⭐ exam: rubisco", "⭐ optics exam"]],
    ["in the chosen course", "exam", { course: "Biology" }, ["⭐ exam: rubisco"]],
    ["in the chosen session only", "exam", { course: "Biology", session: "other" }, []],
    ["with notes left out of the kinds", "exam", { off: ["Notes"] }, []],
    [
      "with other kinds left out",
      "exam",
      { off: ["Transcript", "Slides", "Highlights"] },
      ["⭐ exam: rubisco", "⭐ optics exam"],
    ],
    ["with a word excluded", "exam -rubisco", {}, ["⭐ optics exam"]],
    ["a phrase", '"exam rubisco"', {}, ["⭐ exam: rubisco"]],
    ["a field of the query", "exam course:Physics", {}, ["⭐ optics exam"]],
  ])("the filters and the query apply to typed notes: %s", async (_, q, f, found) => {
    const { p } = await withLogs((p, s) => {
      p.files.set(`${p.dir(p.sessions[1])}/events.jsonl`, markerLine(1000, "exam: rubisco"));
      p.files.set(`${p.dir(s)}/events.jsonl`, markerLine(2000, "optics exam"));
      p.add("Biology", "Tissues");
    });
    if (f.course !== undefined) fireEvent.change(screen.getByLabelText("Course"), { target: { value: f.course } });
    if (f.session !== undefined)
      fireEvent.change(screen.getByLabelText("Session"), {
        target: { value: p.sessions[f.session === "cells" ? 1 : 2].meta.session_id },
      });
    for (const kind of f.off ?? []) fireEvent.click(screen.getByLabelText(kind));
    query(q);
    submit();
    await waitFor(() => expect(p.argsOf("search_hybrid").at(-1)?.query).toContain(q));
    await waitFor(() => expect(screen.queryByText(/Searching/)).toBeNull());
    expect(typedHits()).toEqual(found);
  });

  test("before there is an index, the typed notes a query finds are shown under what the index says", async () => {
    const { p, s } = optics();
    p.files.set(`${p.dir(s)}/events.jsonl`, markerLine(3000, "prisms split light"));
    p.hold("build_search_index");
    const { started, model } = await renderApp(p, { name: "search" });
    await started;
    await waitFor(() => expect(model.typedNotes.version.value).toBeGreaterThan(0));
    query("prisms");
    submit();
    await screen.findByText(/The search index is being built/);
    expect(typedHits()).toEqual(["⭐ prisms split light"]);
    expect(document.querySelector(".search-results .result-count")!.textContent).toBe(
      "Meanwhile, 1 note typed with a marker for “prisms”:",
    );
  });

  test("notes found by a look that ends after the answer join the results shown; a session deleted elsewhere loses its notes", async () => {
    const { p, s, model } = await withLogs(() => {});
    p.files.set(`${p.dir(s)}/events.jsonl`, markerLine(3000, "prisms split light"));
    p.hold("plugin:fs|read_text_file");
    void model.searchIndex.searchOpened();
    query("prisms");
    submit();
    await screen.findByText("Nothing found for “prisms”.");
    p.release("plugin:fs|read_text_file");
    await waitFor(() => expect(typedHits()).toEqual(["⭐ prisms split light"]));

    p.sessions.splice(p.sessions.indexOf(s), 1);
    await model.searchIndex.searchOpened();
    query("prisms light");
    submit();
    await screen.findByText("Nothing found for “prisms light”.");
  });
});
