// Links of the program's scheme: what they name, and following them in the running window.
import { screen, waitFor } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { parseDeepLink, type DeepLink } from "../src/state/deeplink";
import { FakeProgram, renderApp } from "./render";

describe("reading a link", () => {
  test.each<[string, DeepLink | null]>([
    ["tessaverdin://session/Physics/Optics_1", { kind: "session", course: "Physics", sessionId: "Optics_1" }],
    ["TessaVerdin://session/Physics/Optics_1/", { kind: "session", course: "Physics", sessionId: "Optics_1" }],
    ["tessaverdin:session/Physics/Optics_1", { kind: "session", course: "Physics", sessionId: "Optics_1" }],
    [
      "tessaverdin://session/Linear%20Algebra/LA_1?t=90500",
      { kind: "session", course: "Linear Algebra", sessionId: "LA_1", at: { kind: "time", ms: 90500 } },
    ],
    [
      "tessaverdin://session/Physics/Optics_1?doc=doc_2&page=4#x",
      { kind: "session", course: "Physics", sessionId: "Optics_1", at: { kind: "page", doc: "doc_2", page: 4 } },
    ],
    ["tessaverdin://course/Caf%C3%A9", { kind: "course", course: "Café" }],
    ["tessaverdin://session/Physics", null],
    ["tessaverdin://session/Physics/a/b", null],
    ["tessaverdin://session/%E0%A4%A/x", null],
    ["tessaverdin://settings", null],
    ["https://session/Physics/Optics_1", null],
    ["tessaverdinx://session/Physics/Optics_1", null],
    ["", null],
  ])("%s", (link, expected) => {
    expect(parseDeepLink(link)).toEqual(expected);
  });
});

describe("following a link", () => {
  test("a link delivered to the running window opens the session it names, at its place", async () => {
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics");
    const { model, started } = await renderApp(p);
    await started;
    p.emit("deep-link://new-url", [`tessaverdin://session/Physics/${s.meta.session_id}?t=4000`]);
    await waitFor(() => expect(model.session.place.value).toMatchObject({ kind: "time", ms: 4000 }));
    expect(model.router.route.value).toMatchObject({
      name: "session",
      course: "Physics",
      sessionId: s.meta.session_id,
    });
  });

  test("a session created after the window started is found", async () => {
    const p = new FakeProgram();
    const { model, started } = await renderApp(p);
    await started;
    const s = p.add("Physics", "Made elsewhere");
    p.emit("deep-link://new-url", [`tessaverdin://session/Physics/${s.meta.session_id}`]);
    await waitFor(() => expect(model.session.is("Physics", s.meta.session_id)).toBe(true));
  });

  test.each([
    [
      "tessaverdin://session/Physics/Nope_1",
      "Ignored a link to a session of “Physics” that is not in your data: Nope_1",
    ],
    ["tessaverdin://session/Chemistry/Acids_1", "Ignored a link to the course “Chemistry”, which is not in your data."],
    [
      "tessaverdin://open?file=/etc/passwd",
      "Ignored a link Tessaverdin cannot open: tessaverdin://open?file=/etc/passwd",
    ],
  ])("%s is ignored with a notice and the window stays where it was", async (link, notice) => {
    const p = new FakeProgram();
    p.add("Physics", "Optics");
    const { model, started } = await renderApp(p, { name: "settings" });
    await started;
    p.emit("deep-link://new-url", [link]);
    await waitFor(() => expect(screen.getByText(notice)).toBeTruthy());
    expect(model.router.route.value).toEqual({ name: "settings" });
    expect(p.argsOf("open_session")).toEqual([]);
  });

  test("a course link shows the session list with that course focused", async () => {
    const p = new FakeProgram();
    p.add("Linear Algebra", "Vectors");
    p.add("Physics", "Optics");
    const { model, started } = await renderApp(p, { name: "settings" });
    await started;
    p.emit("deep-link://new-url", "tessaverdin://course/Physics");
    await waitFor(() => expect(model.router.route.value).toEqual({ name: "home" }));
    await waitFor(() => expect(document.activeElement?.textContent).toBe("Physics"));
  });

  test("the link the program was started with is opened once the lists are in", async () => {
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics");
    p.answer("plugin:deep-link|get_current", () => [
      `tessaverdin://session/Physics/${s.meta.session_id}?doc=doc_1&page=2`,
    ]);
    const { model } = await renderApp(p);
    await waitFor(() => expect(model.slides.target.value).toMatchObject({ documentId: "doc_1", page: 2 }));
  });

  test("without a deep-link layer in the build nothing is said at start", async () => {
    const p = new FakeProgram();
    p.fail(
      "plugin:deep-link|get_current",
      "plug-in command plugin:deep-link|get_current is not available in this build",
    );
    const { started } = await renderApp(p);
    await started;
    await new Promise((r) => setTimeout(r, 20));
    expect(document.querySelector(".toasts")!.textContent).toBe("");
  });
});
