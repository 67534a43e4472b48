// The home screen: creating a session, the list with each session's status, deleting.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { FakeProgram, renderApp } from "./render";

const list = () => within(screen.getByRole("region", { name: "All sessions" }));
const form = () => within(screen.getByRole("form", { name: "New session" }));
const type = (label: string | RegExp, value: string) =>
  fireEvent.input(form().getByLabelText(label), { target: { value } });

describe("creating a session", () => {
  test("a typed course and a name create the session, open it and list it", async () => {
    const p = new FakeProgram();
    p.add("Linear Algebra", "Vectors");
    const { model, started } = await renderApp(p);
    await started;
    type("Course", "Physics");
    type(/Name/, "Optics");
    fireEvent.submit(form().getByRole("button", { name: "Create session" }));
    await waitFor(() => expect(model.router.route.value.name).toBe("session"));
    expect(p.argsOf("create_session")).toEqual([{ course: "Physics", documentPaths: [], name: "Optics" }]);
    // create_session already made it current: it is not opened a second time.
    expect(p.argsOf("open_session")).toEqual([]);
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Optics"));
    await waitFor(() =>
      expect(within(screen.getByRole("navigation", { name: "Courses and sessions" })).getByText("Optics")).toBeTruthy(),
    );
  });

  test("existing courses are offered for the course field", async () => {
    const p = new FakeProgram();
    p.add("Linear Algebra");
    p.add("Physics");
    const { started } = await renderApp(p);
    await started;
    const field = form().getByLabelText("Course") as HTMLInputElement;
    const options = [...document.getElementById(field.getAttribute("list")!)!.querySelectorAll("option")].map(
      (o) => o.value,
    );
    expect(options).toEqual(["Linear Algebra", "Physics"]);
  });

  test("documents come from the file dialog with PDF and slide-deck filters and go out with the session", async () => {
    const p = new FakeProgram();
    p.answer("plugin:dialog|open", () => ["/home/student/slides/week1.pdf", "/home/student/slides/week1.pptx"]);
    const { started } = await renderApp(p);
    await started;
    fireEvent.click(form().getByRole("button", { name: "Add documents…" }));
    await waitFor(() => expect(form().getByRole("list", { name: "Documents to import" }).children).toHaveLength(2));
    const opts = p.argsOf("plugin:dialog|open")[0].options as {
      multiple: boolean;
      filters: { extensions: string[] }[];
    };
    expect(opts.multiple).toBe(true);
    expect(opts.filters.flatMap((f) => f.extensions)).toEqual(
      expect.arrayContaining(["pdf", "pptx", "ppt", "odp", "key"]),
    );
    fireEvent.click(form().getByRole("button", { name: "Remove week1.pptx" }));
    type("Course", "Physics");
    fireEvent.submit(form().getByRole("button", { name: "Create session" }));
    await waitFor(() =>
      expect(p.argsOf("create_session")).toEqual([
        { course: "Physics", documentPaths: ["/home/student/slides/week1.pdf"], name: null },
      ]),
    );
  });

  test("a dialog that fails shows its text beside the button; cancelling adds nothing", async () => {
    const p = new FakeProgram();
    p.fail("plugin:dialog|open", "plug-in command plugin:dialog|open is not available in this build");
    const { started } = await renderApp(p);
    await started;
    fireEvent.click(form().getByRole("button", { name: "Add documents…" }));
    await waitFor(() =>
      expect(form().getByRole("alert").textContent).toBe(
        "plug-in command plugin:dialog|open is not available in this build",
      ),
    );
    p.answer("plugin:dialog|open", () => null);
    fireEvent.click(form().getByRole("button", { name: "Add documents…" }));
    await waitFor(() => expect(form().queryByRole("alert")).toBeNull());
    expect(form().queryByRole("list", { name: "Documents to import" })).toBeNull();
  });

  test("a refusal shows the program's text and keeps what was typed", async () => {
    const p = new FakeProgram();
    // A refusal the form cannot see coming (its name rules keep the others from being sent).
    p.fail("create_session", "session already exists: /home/student/Tessaverdin/Physics/Physics_2025-03-03_101500");
    const { model, started } = await renderApp(p);
    await started;
    type("Course", "Physics");
    type(/Name/, "Lenses");
    fireEvent.submit(form().getByRole("button", { name: "Create session" }));
    await waitFor(() =>
      expect(form().getByRole("alert").textContent).toBe(
        "session already exists: /home/student/Tessaverdin/Physics/Physics_2025-03-03_101500",
      ),
    );
    expect((form().getByLabelText("Course") as HTMLInputElement).value).toBe("Physics");
    expect((form().getByLabelText(/Name/) as HTMLInputElement).value).toBe("Lenses");
    expect(model.router.route.value.name).toBe("home");
    expect((form().getByRole("button", { name: "Create session" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test("a course the program would refuse is said in plain words as it is typed, and nothing is sent", async () => {
    const p = new FakeProgram();
    const { started } = await renderApp(p);
    await started;
    const button = () => form().getByRole("button", { name: "Create session" }) as HTMLButtonElement;
    // An empty field keeps the button off with a hint, not an error.
    expect(button().disabled).toBe(true);
    expect(form().getByText("Type a course name, or pick one of your courses.")).toBeTruthy();
    const rows: [string, string][] = [
      ["x".repeat(117), "A course name can have at most 110 characters; this one has 117."],
      ["2025/26", "A course name cannot contain /. Use 2025-26 instead."],
    ];
    for (const [course, words] of rows) {
      type("Course", course);
      const field = form().getByLabelText("Course");
      expect(field.getAttribute("aria-invalid")).toBe("true");
      expect(document.getElementById(field.getAttribute("aria-describedby")!)!.textContent).toBe(words);
      expect(button().disabled).toBe(true);
      expect(button().getAttribute("aria-describedby")).toBe(field.getAttribute("aria-describedby"));
      fireEvent.submit(button());
    }
    type("Course", "2025-26");
    expect(form().getByLabelText("Course").getAttribute("aria-invalid")).toBe("false");
    expect(button().disabled).toBe(false);
    expect(p.argsOf("create_session")).toEqual([]);
  });

  test("an empty course folder left behind earlier is not offered as a course", async () => {
    const p = new FakeProgram();
    p.add("Physics");
    p.answer("list_courses", () => ["Leftover", "Physics"]);
    const { started } = await renderApp(p);
    await started;
    const field = form().getByLabelText("Course") as HTMLInputElement;
    const options = () =>
      [...document.getElementById(field.getAttribute("list")!)!.querySelectorAll("option")].map((o) => o.value);
    await waitFor(() => expect(options()).toEqual(["Physics"]));
  });

  test("while a take runs, no other session can be created (it would become current mid-take)", async () => {
    const p = new FakeProgram();
    p.current = p.add("Physics", "Optics");
    p.recorder = { is_recording: true, is_paused: false, elapsed_ms: 0, sample_rate: 48000, channels: 2 };
    const { started } = await renderApp(p);
    await started;
    expect((form().getByRole("button", { name: "Create session" }) as HTMLButtonElement).disabled).toBe(true);
    expect(form().getByText(/A recording is running in “Optics”/)).toBeTruthy();
  });
});

describe("the session list", () => {
  test("each row shows documents from its record and the audio length from its header, without opening any session", async () => {
    const p = new FakeProgram();
    p.add(
      "Physics",
      "Optics",
      {
        documents: [
          {
            id: "doc_0",
            title: "week1",
            original_filename: "week1.pdf",
            pdf_filename: "week1.pdf",
            kind: "pdf",
            viewable: true,
            error: null,
          },
          {
            id: "doc_1",
            title: "week2",
            original_filename: "week2.key",
            pdf_filename: "",
            kind: "key",
            viewable: false,
            error: "LibreOffice not found",
          },
        ],
      },
      754_321,
    );
    p.add("Physics", "Waves");
    const { started } = await renderApp(p);
    await started;
    const row = (name: string) => within(list().getByRole("link", { name }).closest("tr")!);
    await waitFor(() => expect(row("Optics").getByLabelText(/Recording of/).textContent).toBe("12:34"));
    expect(row("Optics").getByText("2 documents (1 failed)")).toBeTruthy();
    expect(row("Waves").getByText("none")).toBeTruthy();
    await waitFor(() => expect(row("Waves").getByLabelText("No recording").textContent).toBe("—"));
    expect(p.argsOf("open_session")).toEqual([]);
    expect(p.argsOf("<wav header>").map((a) => a.path)).toEqual(
      expect.arrayContaining(p.sessions.map((s) => `${p.root}/Physics/${s.meta.session_id}/audio.wav`)),
    );
  });

  test("a header that cannot be read shows a question mark with the reason, not a length", async () => {
    const p = new FakeProgram();
    p.add("Physics", "Optics");
    p.audioProbe.lengthOf = async () => {
      throw new Error("Load failed");
    };
    const { started } = await renderApp(p);
    await started;
    await waitFor(() =>
      expect(list().getByLabelText("The recording's length could not be read: Load failed").textContent).toBe("?"),
    );
  });

  test("loading, empty and error states", async () => {
    const p = new FakeProgram();
    p.hold("list_courses");
    await renderApp(p);
    expect(list().getByRole("status").textContent).toBe("Loading courses…");
    p.fail("list_courses", "No such file or directory (os error 2)");
    p.release("list_courses");
    await waitFor(() =>
      expect(list().getByRole("alert").textContent).toContain("No such file or directory (os error 2)"),
    );
    p.restore("list_courses");
    fireEvent.click(list().getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(list().getByText(/No sessions yet/)).toBeTruthy());
  });
});

describe("deleting a session", () => {
  async function deleting() {
    const p = new FakeProgram();
    const keep = p.add("Physics", "Waves");
    const s = p.add("Physics", "Optics");
    p.current = s;
    const r = await renderApp(p);
    await r.started;
    fireEvent.click(list().getByRole("button", { name: "Delete Optics" }));
    return { ...r, s, keep, dialog: within(screen.getByRole("dialog", { name: "Delete session?" })) };
  }

  test("the confirmation names the session, and cancelling keeps it", async () => {
    const { p, s, dialog } = await deleting().then((r) => ({ ...r, p: r.program }));
    expect(dialog.getByText(/Delete/, { selector: "p" }).textContent).toContain(`“Optics” of Physics, ${s.meta.date}`);
    fireEvent.click(dialog.getByRole("button", { name: "Cancel" }));
    expect(screen.queryByRole("dialog")).toBeNull();
    expect(p.argsOf("delete_session")).toEqual([]);
  });

  test("confirming deletes it, takes it off the list and out of the top bar when it was current", async () => {
    const { program: p, s, dialog } = await deleting();
    expect(document.querySelector(".topbar")!.textContent).toContain("Optics");
    fireEvent.click(dialog.getByRole("button", { name: "Delete session" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(p.argsOf("delete_session")).toEqual([{ course: "Physics", sessionId: s.meta.session_id }]);
    await waitFor(() => expect(list().queryByRole("link", { name: "Optics" })).toBeNull());
    expect(list().getByRole("link", { name: "Waves" })).toBeTruthy();
    expect(document.querySelector(".topbar")!.textContent).toContain("No session open");
  });

  test("a refusal is shown in the dialog as the program gave it, and the session stays", async () => {
    const { program: p, dialog } = await deleting();
    p.fail("delete_session", "session path is outside Tessaverdin root");
    fireEvent.click(dialog.getByRole("button", { name: "Delete session" }));
    await waitFor(() => expect(dialog.getByRole("alert").textContent).toBe("session path is outside Tessaverdin root"));
    expect(list().getByRole("link", { name: "Optics" })).toBeTruthy();
    expect((dialog.getByRole("button", { name: "Delete session" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test("the session being recorded cannot be deleted", async () => {
    const p = new FakeProgram();
    p.current = p.add("Physics", "Optics");
    p.recorder = { is_recording: true, is_paused: false, elapsed_ms: 0, sample_rate: 48000, channels: 2 };
    const { started } = await renderApp(p);
    await started;
    expect((list().getByRole("button", { name: "Delete Optics" }) as HTMLButtonElement).disabled).toBe(true);
  });
});
