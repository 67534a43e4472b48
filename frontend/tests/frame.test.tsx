// The frame: sidebar lists, top bar, recording indicator, router and the shortcut sheet.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { FakeProgram, renderApp } from "./render";

const topbar = () => within(document.querySelector<HTMLElement>(".topbar")!);
const sidebar = () => within(screen.getByRole("navigation", { name: "Courses and sessions" }));

describe("sidebar", () => {
  test("lists each course with its sessions newest first, by name or else by when they were made, with their dates and times", async () => {
    const p = new FakeProgram();
    const older = p.add("Linear Algebra", "Vectors");
    const unnamed = p.add("Linear Algebra", "");
    const newest = p.add("Linear Algebra", "Eigenvalues");
    p.add("Physics", "Optics");
    unnamed.meta.created_at = "2026-12-15T19:19:37+01:00";
    await renderApp(p);
    await waitFor(() =>
      expect(sidebar().getAllByRole("link", { name: /Eigenvalues|Vectors|Optics|December/ })).toHaveLength(4),
    );
    const algebra = sidebar().getByRole("button", { name: "Linear Algebra" }).closest("li")!;
    const rows = [...algebra.querySelectorAll(".session")].map((li) => [
      li.querySelector(".session-name")!.textContent,
      li.querySelector(".session-date")?.textContent ?? null,
    ]);
    const at = (m: typeof older.meta) => `${m.date} ${m.created_at.slice(11, 16)}`;
    expect(rows).toEqual([
      // An unnamed session is titled by its date and time; the folder id is no title.
      ["Tuesday 15 December 2026, 19:19", null],
      ["Eigenvalues", at(newest.meta)],
      ["Vectors", at(older.meta)],
    ]);
    expect(sidebar().queryByText(unnamed.meta.session_id)).toBeNull();
    expect(
      sidebar()
        .getAllByRole("heading", { level: 3 })
        .map((h) => h.textContent),
    ).toEqual(["Linear Algebra", "Physics"]);
  });

  test("shows loading, then the program's text when courses cannot be listed, and lists them after a retry", async () => {
    const p = new FakeProgram();
    p.add("Physics", "Optics");
    p.hold("list_courses");
    p.fail("list_courses", "Permission denied (os error 13)");
    await renderApp(p);
    expect(sidebar().getByRole("status")).toHaveProperty("textContent", "Loading courses…");
    p.release("list_courses");
    await waitFor(() =>
      expect(sidebar().getByRole("alert").textContent).toContain(
        "Courses could not be listed: Permission denied (os error 13)",
      ),
    );
    p.restore("list_courses");
    fireEvent.click(sidebar().getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(sidebar().getByText("Optics")).toBeTruthy());
  });

  test("a course whose sessions cannot be listed shows its own error; the other courses still list", async () => {
    const p = new FakeProgram();
    p.add("Broken", "x");
    p.add("Physics", "Optics");
    p.answer("list_sessions", ({ course }) => {
      if (course === "Broken") throw new Error("Is a directory (os error 21)");
      return p.sessions.filter((s) => s.meta.course === course).map((s) => s.meta);
    });
    await renderApp(p);
    await waitFor(() => expect(sidebar().getByText("Optics")).toBeTruthy());
    const broken = sidebar().getByRole("button", { name: "Broken" }).closest("li")!;
    expect(within(broken as HTMLElement).getByRole("alert").textContent).toContain("Is a directory (os error 21)");
  });

  test("an empty data folder says there are no courses yet", async () => {
    await renderApp(new FakeProgram());
    await waitFor(() => expect(sidebar().getByText(/No courses yet/)).toBeTruthy());
  });
});

describe("top bar", () => {
  test("a take already running when the window opens shows on every screen, with its session", async () => {
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", {}, 0);
    p.current = s;
    p.recorder = { is_recording: true, is_paused: false, elapsed_ms: 65_000, sample_rate: 48000, channels: 2 };
    const { model, started } = await renderApp(p);
    await started;
    const bar = topbar;
    await waitFor(() => expect(bar().getByRole("status").textContent).toBe("Recording 1:05"));
    expect(bar().getByLabelText("Current session").textContent).toBe("Physics · Optics");
    for (const name of ["search", "settings", "models"] as const) {
      model.router.go({ name });
      await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).not.toBe("Sessions"));
      expect(bar().getByRole("status").textContent).toMatch(/^Recording \d+:\d\d$/);
    }
    p.recorder = { ...p.recorder, is_paused: true };
    await waitFor(() => expect(bar().getByRole("status").textContent).toMatch(/^Paused /), { timeout: 3000 });
  });

  test("a take that ends elsewhere stops showing as recording", async () => {
    const p = new FakeProgram();
    p.current = p.add("Physics", "Optics");
    p.recorder = { is_recording: true, is_paused: false, elapsed_ms: 1000, sample_rate: 48000, channels: 2 };
    await renderApp(p);
    await waitFor(() => expect(document.querySelector(".topbar")!.textContent).toContain("Recording"));
    p.recorder = { ...p.recorder, is_recording: false };
    await waitFor(() => expect(document.querySelector(".topbar")!.textContent).toContain("Not recording"), {
      timeout: 3000,
    });
  });
});

describe("router and keys", () => {
  test("an address that leads nowhere says so and links home", async () => {
    await renderApp(new FakeProgram(), { name: "unknown", hash: "#/nowhere" });
    expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Nothing here");
    expect(screen.getByRole("link", { name: "Back to the sessions" }).getAttribute("href")).toBe("#/");
  });

  test("? opens the shortcut sheet, Escape closes it, and typing ? in a field does not", async () => {
    const { started } = await renderApp(new FakeProgram());
    await started;
    fireEvent.keyDown(screen.getByPlaceholderText(/Pick a course/), { key: "?" });
    expect(screen.queryByRole("dialog")).toBeNull();
    fireEvent.keyDown(document.body, { key: "?" });
    const sheet = screen.getByRole("dialog", { name: "Keyboard shortcuts" });
    expect(within(sheet).getByText("Search all sessions")).toBeTruthy();
    fireEvent.keyDown(sheet, { key: "Escape" });
    expect(screen.queryByRole("dialog")).toBeNull();
  });

  test("Ctrl+K goes to search, also from a text field", async () => {
    const { model } = await renderApp(new FakeProgram());
    fireEvent.keyDown(screen.getByPlaceholderText(/Pick a course/), { key: "k", ctrlKey: true });
    await waitFor(() => expect(model.router.route.value).toEqual({ name: "search" }));
  });
});
