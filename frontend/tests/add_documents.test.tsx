// Adding documents to a session that already exists: the same dialog filters as a new session,
// add_documents with the chosen paths, the wait while decks convert, the program's refusals, and
// the new deck shown in the viewer at once.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { expect, test } from "vitest";
import { createServices } from "../src/api";
import { documentFilters } from "../src/api/file_kinds";
import { App } from "../src/App";
import { AppModel } from "../src/state/app";
import { routeHash } from "../src/state/router";
import { FakeProgram } from "./fake_program";
import { fakeEngines } from "./slides_fakes";

async function optics(setup: (p: FakeProgram) => void = () => {}) {
  const p = new FakeProgram();
  const s = p.add("Physics", "Optics", {
    documents: [
      {
        id: "doc_0",
        title: "Week1",
        original_filename: "Week1.pdf",
        pdf_filename: "Week1.pdf",
        kind: "pdf",
        viewable: true,
        error: null,
      },
    ],
  });
  setup(p);
  const f = fakeEngines([{ text: ["Refraction"] }]);
  window.location.hash = routeHash({ name: "session", course: "Physics", sessionId: s.meta.session_id });
  const model = new AppModel(createServices(p, p.audioProbe), window, f.engines);
  render(<App model={model} />);
  await model.start();
  await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Optics"));
  return { p, s, model };
}

const addButton = () => screen.getByRole("button", { name: "Add documents…" });
const tabs = () => within(screen.getByRole("tablist", { name: "Documents" }));

test("a deck chosen with the new-session filters is added, the wait is shown while it converts, and it opens in the viewer", async () => {
  const { p, model } = await optics((p) => {
    p.answer("plugin:dialog|open", () => ["/home/student/slides/Week2.pptx"]);
    p.hold("add_documents");
  });
  fireEvent.click(addButton());
  await waitFor(() =>
    expect(document.querySelector(".add-progress")?.textContent).toContain(
      "Adding 1 document… Slide decks are converted to PDF first",
    ),
  );
  const opts = p.argsOf("plugin:dialog|open")[0].options as { multiple: boolean; filters: unknown };
  expect(opts).toMatchObject({ multiple: true, filters: documentFilters });
  p.release("add_documents");
  await waitFor(() => expect(tabs().getByRole("tab", { name: "Week2" }).getAttribute("aria-selected")).toBe("true"));
  expect(p.argsOf("add_documents")).toEqual([{ documentPaths: ["/home/student/slides/Week2.pptx"] }]);
  expect(document.querySelector(".add-progress")).toBeNull();
  // The lists hold the new record too.
  expect(model.library.find("Physics", model.session.meta.value!.session_id)?.documents.map((d) => d.id)).toEqual([
    "doc_0",
    "doc_1",
  ]);
});

test.each<[string, (p: FakeProgram) => void, string]>([
  [
    "the command's refusal",
    (p) => {
      p.answer("plugin:dialog|open", () => ["/home/student/slides/Week2.pdf"]);
      p.fail("add_documents", "no active session");
    },
    "The documents could not be added: no active session",
  ],
  [
    "the dialog's failure",
    (p) => p.fail("plugin:dialog|open", "a dialog is already open in this window"),
    "The documents could not be added: a dialog is already open in this window",
  ],
  [
    "a deck the program could not convert",
    (p) => {
      p.libreoffice = false;
      p.answer("plugin:dialog|open", () => ["/home/student/slides/Week2.key"]);
    },
    "“Week2.key” could not be imported: LibreOffice not found.",
  ],
])("%s is shown where the student asked", async (_, setup, text) => {
  await optics(setup);
  fireEvent.click(addButton());
  await waitFor(() => expect(document.querySelector(".add-documents [role=alert]")?.textContent).toContain(text));
  expect((addButton() as HTMLButtonElement).disabled).toBe(false);
});

test("cancelling the dialog adds nothing", async () => {
  const { p } = await optics();
  fireEvent.click(addButton());
  await waitFor(() => expect((addButton() as HTMLButtonElement).disabled).toBe(false));
  expect(p.argsOf("add_documents")).toEqual([]);
});
