// What a session is called: its name, or else when it was made, the same in every place that
// shows a title; the folder id only in the session's details line.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { sessionTitle, sessionWhen, titleOfSessionId } from "../src/state/library";
import { makeMeta } from "./fake_program";
import { FakeProgram, renderApp } from "./render";

describe("the title rule", () => {
  test.each<[string, string, string, string]>([
    // created_at is the creating machine's local time: read as written, never moved to this zone.
    ["", "2026-12-15T19:19:37+01:00", "Tuesday 15 December 2026, 19:19", "2026-12-15 19:19"],
    ["", "2024-02-29T00:05:00-08:00", "Thursday 29 February 2024, 00:05", "2024-02-29 00:05"],
    ["   ", "2024-03-07T09:00:01Z", "Thursday 7 March 2024, 09:00", "2024-03-07 09:00"],
    ["Eigenvalues", "2026-12-15T19:19:37+01:00", "Eigenvalues", "2026-12-15 19:19"],
    // A record whose time does not read falls back to its date, never to the folder id.
    ["", "yesterday", "2026-12-15", "2026-12-15"],
    ["", "2026-02-30T10:00:00Z", "2026-02-30", "2026-02-30"],
  ])("name %j, created %s: %s", (name, createdAt, title, when) => {
    const m = {
      ...makeMeta("Physics", name),
      created_at: createdAt,
      date: /^\d{4}-/.test(createdAt) ? createdAt.slice(0, 10) : "2026-12-15",
    };
    expect(sessionTitle(m)).toBe(title);
    expect(sessionWhen(m)).toBe(when);
  });

  test("a session known only by its folder id (a hit before the lists are in) is titled by the time in the id", () => {
    expect(titleOfSessionId("th_2026-12-15_191937")).toBe("Tuesday 15 December 2026, 19:19");
    expect(titleOfSessionId("Linear_Algebra_-MATH_221-_2024-03-07_140509")).toBe("Thursday 7 March 2024, 14:05");
    expect(titleOfSessionId("no-time-here")).toBe("no-time-here");
  });
});

describe("an unnamed session in the window", () => {
  test("sidebar, home list, top bar and session screen show its date and time; the id only once, in the details line", async () => {
    const p = new FakeProgram();
    const s = p.add("Thermodynamics", "", { created_at: "2026-12-15T19:19:37+01:00", date: "2026-12-15" });
    s.meta.session_id = "Thermodynamics_2026-12-15_191937";
    const later = p.add("Thermodynamics", "Entropy", { created_at: "2026-12-15T21:05:00+01:00", date: "2026-12-15" });
    const title = "Tuesday 15 December 2026, 19:19";
    const { started, model } = await renderApp(p);
    await started;
    const table = within(document.querySelector<HTMLElement>(".sessions-table")!);
    await waitFor(() => expect(table.getByRole("link", { name: title })).toBeTruthy());
    // Two lectures of one day are told apart by their time of day.
    expect([...document.querySelectorAll(".sessions-table td.when")].map((td) => td.textContent)).toEqual([
      "2026-12-15 21:05",
      "2026-12-15 19:19",
    ]);
    expect(
      within(screen.getByRole("navigation", { name: "Courses and sessions" })).getByRole("link", { name: title }),
    ).toBeTruthy();
    expect(document.body.textContent).not.toContain(s.meta.session_id);

    model.router.go({ name: "session", course: "Thermodynamics", sessionId: s.meta.session_id });
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(title));
    expect(document.querySelector(".topbar .current-title")!.textContent).toBe(title);
    const details = screen.getByTestId("session-details");
    expect(details.textContent).toBe(`Thermodynamics · Folder ${s.meta.session_id}`);
    expect(document.body.textContent!.split(s.meta.session_id)).toHaveLength(2);

    // A named one shows its date and time in the details line.
    model.router.go({ name: "session", course: "Thermodynamics", sessionId: later.meta.session_id });
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Entropy"));
    expect(screen.getByTestId("session-details").textContent).toBe(
      `Thermodynamics · 2026-12-15 21:05 · Folder ${later.meta.session_id}`,
    );
  });

  test("the delete confirmation and the search hit name it by its date and time", async () => {
    const p = new FakeProgram();
    const s = p.add("Thermodynamics", "", { created_at: "2026-12-15T19:19:37+01:00", date: "2026-12-15" });
    p.indexed = [
      {
        source: "transcript",
        course: "Thermodynamics",
        session_id: s.meta.session_id,
        doc_id: null,
        page: null,
        timestamp_ms: 61_000,
        text: "entropy grows",
        score: 1,
      },
    ];
    p.indexStatus = {
      built: true,
      schema_version: 2,
      total_chunks: 1,
      transcript_chunks: 1,
      slide_chunks: 0,
      annotation_chunks: 0,
      sessions_indexed: 1,
      last_built_at: "2099-01-01 00:00:00",
    };
    const { started, model } = await renderApp(p);
    await started;
    fireEvent.click(await screen.findByRole("button", { name: "Delete Tuesday 15 December 2026, 19:19" }));
    expect(screen.getByRole("dialog").textContent).toContain(
      "Delete “Tuesday 15 December 2026, 19:19” of Thermodynamics, 2026-12-15 19:19?",
    );
    fireEvent.click(screen.getByRole("button", { name: "Cancel" }));
    model.router.go({ name: "search" });
    fireEvent.input(await screen.findByLabelText("Search all sessions"), { target: { value: "entropy" } });
    fireEvent.submit(screen.getByRole("search"));
    const hit = await screen.findByRole("link", { name: /entropy grows/ });
    expect(hit.querySelector(".hit-where")!.textContent).toBe(
      "Thermodynamics · Tuesday 15 December 2026, 19:19 · 1:01",
    );
  });
});

test("the export preview of an unnamed session names it by its date and time", async () => {
  const p = new FakeProgram();
  const s = p.add("Thermodynamics", "", { created_at: "2026-12-15T19:19:37+01:00", date: "2026-12-15" });
  const { started } = await renderApp(p, { name: "session", course: "Thermodynamics", sessionId: s.meta.session_id });
  await started;
  const panel = within(await screen.findByRole("region", { name: "Export" }));
  fireEvent.click(panel.getByRole("button", { name: "Export Markdown" }));
  await waitFor(() =>
    expect(panel.getByText("Preview of export.md of “Tuesday 15 December 2026, 19:19”")).toBeTruthy(),
  );
});
