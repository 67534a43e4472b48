// The slide viewer on the session screen over fake pdf.js, OCR and file reader: its states, slide
// navigation, slide changes during a take, highlights and notes as event lines, unsaved changes,
// recognition of picture slides and the text extraction offer.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createServices, type Document, type JsonValue } from "../src/api";
import { assetUrl } from "../src/api/assets";
import { App } from "../src/App";
import { OpenError } from "../src/slides/engines";
import { AppModel } from "../src/state/app";
import { routeHash } from "../src/state/router";
import { FakeProgram } from "./fake_program";
import { fakeEngines, type FakePageSpec } from "./slides_fakes";

const pdfDoc = (id: string, title: string, extra: Partial<Document> = {}): Document => ({
  id,
  title,
  original_filename: `${title}.pdf`,
  pdf_filename: `${title}.pdf`,
  kind: "pdf",
  viewable: true,
  error: null,
  ...extra,
});

const threeSlides: FakePageSpec[] = [
  { text: ["Refraction", "Snell's law"] },
  { text: [], ocr: "PHOTON energy" },
  { text: ["Summary"] },
];

type SidecarPage = { index: number; text: string };

async function openDeck(
  pages: FakePageSpec[] = threeSlides,
  {
    docs = [pdfDoc("doc_0", "Week1")],
    events = [] as JsonValue[],
    sidecar = [] as SidecarPage[] | null,
    holdRenders = false,
  } = {},
) {
  const p = new FakeProgram();
  const s = p.add("Physics", "Optics", { documents: docs });
  s.events.push(...events);
  const f = fakeEngines(pages);
  f.pdf.holdRenders = holdRenders;
  const folder = `${p.root}/Physics/${s.meta.session_id}`;
  if (sidecar !== null)
    for (const d of docs)
      f.files.files.set(
        `${folder}/${d.pdf_filename}.text.json`,
        JSON.stringify({ doc_id: d.id, source_filename: d.pdf_filename, pages: sidecar }),
      );
  window.location.hash = routeHash({ name: "session", course: "Physics", sessionId: s.meta.session_id });
  const model = new AppModel(createServices(p, p.audioProbe), window, f.engines);
  render(<App model={model} />);
  await model.start();
  await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Optics"));
  return { p, s, model, folder, ...f };
}

const slides = () => within(screen.getByRole("region", { name: "Slides" }));
const shownPage = () => document.querySelector(".slide-page")?.getAttribute("data-page");
const press = (key: string, target: Element = document.body) => fireEvent.keyDown(target, { key });
const appended = (p: FakeProgram) => p.argsOf("append_event").map((a) => a.event as Record<string, JsonValue>);

async function drawn(page: number) {
  await waitFor(() =>
    expect(document.querySelector(`.slide-page[data-page="${page}"][data-drawn="true"]`)).not.toBeNull(),
  );
}

// jsdom lays nothing out: a selection's boxes are given here, in CSS pixels of the page.
let boxes: DOMRect[] = [];
const realRects = Range.prototype.getClientRects;
beforeEach(() => {
  boxes = [];
  Range.prototype.getClientRects = () => boxes as unknown as DOMRectList;
});
afterEach(() => {
  Range.prototype.getClientRects = realRects;
});

function selectText(text: string, rects: [number, number, number, number][]) {
  const span = [...document.querySelectorAll(".textLayer span")].find((s) => s.textContent === text)!;
  const range = document.createRange();
  range.selectNodeContents(span);
  const sel = document.getSelection()!;
  sel.removeAllRanges();
  sel.addRange(range);
  boxes = rects.map(([l, t, r, b]) => new DOMRect(l, t, r - l, b - t));
  document.dispatchEvent(new Event("selectionchange"));
}

// Add note, a click on the slide, the text, Save.
function writeNote(text: string) {
  fireEvent.click(slides().getByRole("button", { name: "Add note" }));
  fireEvent.click(slides().getByRole("button", { name: "Place the note here" }));
  const draft = slides().getByRole("form", { name: "New note on slide 1" });
  fireEvent.input(within(draft).getByRole("textbox"), { target: { value: text } });
  fireEvent.click(within(draft).getByRole("button", { name: "Save note" }));
}

describe("states", () => {
  test("a session without documents says so", async () => {
    await openDeck([], { docs: [] });
    expect(slides().getByText(/no documents yet/).textContent).toContain("Slides attached to it appear here");
  });

  test("a document without a viewable PDF shows its recorded failure text; the other documents still open", async () => {
    const { pdf } = await openDeck(threeSlides, {
      docs: [
        pdfDoc("doc_0", "Deck", { kind: "pptx", pdf_filename: "", viewable: false, error: "LibreOffice not found" }),
        pdfDoc("doc_1", "Notes"),
      ],
    });
    await drawn(1);
    fireEvent.click(slides().getByRole("tab", { name: "Deck" }));
    expect(slides().getByRole("alert").textContent).toBe("“Deck” cannot be shown: LibreOffice not found");
    fireEvent.click(slides().getByRole("tab", { name: "Notes" }));
    await drawn(1);
    expect(pdf.opened).toHaveLength(2);
  });

  test("a deck opened right after the window starts does not wait for the PDF worker: its script loads from the program's first answer on, before the first screen is in, the library only later", async () => {
    const p = new FakeProgram();
    const f = fakeEngines(threeSlides);
    const s = p.add("Physics", "Optics", { documents: [pdfDoc("doc_0", "Week1")] });
    window.location.hash = routeHash({ name: "home" });
    p.hold("root_dir");
    p.hold("list_courses");
    const model = new AppModel(createServices(p, p.audioProbe), window, f.engines);
    render(<App model={model} />);
    const started = model.start();
    await waitFor(() => expect(p.argsOf("root_dir")).toHaveLength(1));
    expect(f.pdf.started).toEqual([]);
    p.release("root_dir");
    await waitFor(() => expect(f.pdf.started).toEqual(["prestart"]));
    p.release("list_courses");
    await started;
    window.location.hash = routeHash({ name: "session", course: "Physics", sessionId: s.meta.session_id });
    await drawn(1);
    expect(f.pdf.started).toEqual(["prestart", "warm"]);
  });

  test("the PDF is read from the session folder through the asset scheme, with a loading state until it opens", async () => {
    const p = new FakeProgram();
    const f = fakeEngines(threeSlides);
    f.pdf.holdOpen = true;
    const s = p.add("Physics", "Optics", { documents: [pdfDoc("doc_0", "Week1")] });
    window.location.hash = routeHash({ name: "session", course: "Physics", sessionId: s.meta.session_id });
    const model = new AppModel(createServices(p, p.audioProbe), window, f.engines);
    render(<App model={model} />);
    void model.start();
    await waitFor(() => expect(slides().getByRole("status").textContent).toBe("Opening “Week1”…"));
    await waitFor(() => expect(f.pdf.opened).toEqual([assetUrl(`${p.root}/Physics/${s.meta.session_id}/Week1.pdf`)]));
    f.pdf.release();
    await drawn(1);
    expect(slides().getByTestId("slide-count").textContent).toBe("of 3");
  });

  test.each([
    ["password", "This PDF is protected by a password, so it cannot be shown here."],
    ["damaged", "This PDF is damaged and cannot be shown: Invalid PDF structure."],
  ] as const)(
    "a %s PDF shows why; the rest of the session stays usable, and Try again opens it once mended",
    async (reason, text) => {
      const p = new FakeProgram();
      const f = fakeEngines(threeSlides);
      f.pdf.failure = new OpenError(reason, text);
      const s = p.add("Physics", "Optics", { documents: [pdfDoc("doc_0", "Week1")] });
      window.location.hash = routeHash({ name: "session", course: "Physics", sessionId: s.meta.session_id });
      const model = new AppModel(createServices(p, p.audioProbe), window, f.engines);
      render(<App model={model} />);
      void model.start();
      await waitFor(() =>
        expect(slides().getByRole("alert").textContent).toContain(`“Week1” cannot be shown: ${text}`),
      );
      expect(screen.getByRole("group", { name: "Recording controls" })).toBeTruthy();
      f.pdf.failure = null;
      fireEvent.click(slides().getByRole("button", { name: "Try again" }));
      await drawn(1);
    },
  );

  test("a PDF name that is not one plain file name is never joined into a path", async () => {
    const { pdf } = await openDeck(threeSlides, {
      docs: [pdfDoc("doc_0", "Sneaky", { pdf_filename: "../../etc/passwd" })],
    });
    expect(slides().getByRole("alert").textContent).toContain("its PDF name is not a plain file name");
    expect(pdf.opened).toEqual([]);
  });

  test("a PDF whose name holds a backslash is shown, as the program copied and indexed it under that name", async () => {
    const { pdf, folder } = await openDeck(threeSlides, { docs: [pdfDoc("doc_0", "Week 1\\2")] });
    await drawn(1);
    expect(pdf.opened).toEqual([assetUrl(`${folder}/Week 1\\2.pdf`)]);
  });
});

describe("navigation", () => {
  test("arrows, PgUp/PgDn, the slide number and thumbnails flip slides, within the deck", async () => {
    await openDeck();
    await drawn(1);
    press("ArrowRight");
    await drawn(2);
    press("PageDown");
    await drawn(3);
    press("ArrowDown");
    expect(shownPage()).toBe("3");
    press("PageUp");
    await drawn(2);
    press("ArrowLeft");
    press("ArrowUp");
    await drawn(1);
    fireEvent.click(slides().getByRole("button", { name: "Slide 3" }));
    await drawn(3);
    const field = slides().getByRole("textbox", { name: "Slide number" });
    fireEvent.input(field, { target: { value: "2" } });
    press("ArrowRight", field);
    expect(shownPage()).toBe("3");
    fireEvent.submit(field.closest("form")!);
    await drawn(2);
  });

  test("the drawing of a slide flipped past is cancelled, and thumbnails wait for the shown slide", async () => {
    const { pdf } = await openDeck();
    await drawn(1);
    pdf.holdRenders = true;
    press("ArrowRight");
    await waitFor(() => expect(pdf.renders.some((r) => r.page === 2 && !r.thumb)).toBe(true));
    press("ArrowRight");
    await waitFor(() => expect(pdf.renders.some((r) => r.page === 3 && !r.thumb)).toBe(true));
    expect(pdf.renders.filter((r) => r.page === 2 && !r.thumb).map((r) => r.state)).toEqual(["cancelled"]);
    pdf.finishRenders();
    await drawn(3);
    await waitFor(() =>
      expect(
        pdf.renders
          .filter((r) => r.thumb && r.state === "done")
          .map((r) => r.page)
          .sort(),
      ).toEqual([1, 2, 3]),
    );
  });

  test("a request from elsewhere shows that page of that document", async () => {
    const { model } = await openDeck(threeSlides, { docs: [pdfDoc("doc_0", "Week1"), pdfDoc("doc_1", "Week2")] });
    await drawn(1);
    model.slides.show("doc_1", 3);
    await waitFor(() => expect(document.querySelector(".deck")?.getAttribute("data-document")).toBe("doc_1"));
    await drawn(3);
    expect(model.slides.shown.value).toEqual({ documentId: "doc_1", page: 3 });
  });

  // Reading a page's text keeps pdf.js's worker from building the page's drawing.
  test("a slide's text is read only once the slide is drawn", async () => {
    const { pdf } = await openDeck(threeSlides, { holdRenders: true });
    await waitFor(() => expect(pdf.renders.some((r) => r.page === 1 && !r.thumb && r.state === "running")).toBe(true));
    press("ArrowRight");
    await waitFor(() => expect(pdf.renders.some((r) => r.page === 2 && !r.thumb && r.state === "running")).toBe(true));
    expect(pdf.textReads).toEqual([]);
    pdf.finishRenders();
    await drawn(2);
    await waitFor(() => expect(document.querySelector(".textLayer")?.textContent).toBe(""));
    expect([...new Set(pdf.textReads)]).toEqual([2]);
    press("ArrowLeft");
    await drawn(1);
    await waitFor(() => expect(document.querySelector(".textLayer")?.textContent).toBe("RefractionSnell's law"));
  });
});

describe("toolbar", () => {
  // The rarely used tools sit in a small menu: it must never stay open over the slide.
  test("the More menu closes once a tool is chosen, on Escape with the focus back on its button, and on a click elsewhere", async () => {
    await openDeck();
    await drawn(1);
    const toggle = () => slides().getByRole("button", { name: "More slide tools" });
    const menu = () => slides().queryByRole("group", { name: "More slide tools" });
    expect(menu()).toBeNull();
    expect(toggle().getAttribute("aria-expanded")).toBe("false");

    const closes: [string, () => void][] = [
      [
        "choosing a tool",
        () => fireEvent.click(within(menu()!).getByRole("button", { name: "Recognise all image-only slides" })),
      ],
      [
        "Escape",
        () => press("Escape", within(menu()!).getByRole("button", { name: "Recognise all image-only slides" })),
      ],
      ["a click elsewhere", () => fireEvent.pointerDown(document.querySelector(".deck-stage")!)],
    ];
    for (const [how, close] of closes) {
      fireEvent.click(toggle());
      expect(menu(), how).not.toBeNull();
      expect(toggle().getAttribute("aria-expanded"), how).toBe("true");
      close();
      await waitFor(() => expect(menu(), how).toBeNull());
      expect(toggle().getAttribute("aria-expanded"), how).toBe("false");
      if (how === "Escape") expect(document.activeElement, how).toBe(toggle());
    }
  });
});

describe("zoom", () => {
  // A portrait picture slide fitted to the width is far taller than the stage: its text is below
  // the fold.
  test("Fit page shows a portrait slide whole inside the stage; Fit width gives it the stage's width again", async () => {
    // jsdom lays nothing out: the stage is 800 px wide and may grow to 600 px tall.
    vi.spyOn(HTMLElement.prototype, "clientWidth", "get").mockImplementation(function (this: HTMLElement) {
      return this.classList.contains("deck-stage") ? 800 : 0;
    });
    const style = document.head.appendChild(document.createElement("style"));
    style.textContent = ".deck-stage { max-height: 600px; padding: 0; }";
    try {
      await openDeck([{ view: [0, 0, 595, 842], text: [] }, { text: ["Landscape"] }]);
      await drawn(1);
      const size = () => {
        const el = document.querySelector<HTMLElement>(".slide-page")!;
        return [parseFloat(el.style.width), parseFloat(el.style.height)];
      };
      const fitWidth = slides().getByRole("button", { name: "Fit width" });
      const fitPage = slides().getByRole("button", { name: "Fit page" });
      expect(fitWidth.getAttribute("aria-pressed")).toBe("true");
      expect(size()[0]).toBeCloseTo(800, -1);
      expect(size()[1]).toBeGreaterThan(1000);

      fireEvent.click(fitPage);
      await waitFor(() => expect(size()[1]).toBeLessThanOrEqual(600));
      expect(size()[1]).toBeGreaterThan(590);
      expect(size()[0]).toBeCloseTo((595 / 842) * 600, -1);
      expect(fitPage.getAttribute("aria-pressed")).toBe("true");
      expect(fitWidth.getAttribute("aria-pressed")).toBe("false");
      await drawn(1);

      // Kept while flipping: a landscape slide is as wide as the stage allows and whole too.
      press("PageDown");
      await drawn(2);
      expect(size()[0]).toBeCloseTo(800, -1);
      expect(size()[1]).toBeLessThanOrEqual(600);

      press("PageUp");
      await drawn(1);
      fireEvent.click(fitWidth);
      await waitFor(() => expect(size()[0]).toBeCloseTo(800, -1));
      expect(size()[1]).toBeGreaterThan(1000);
    } finally {
      style.remove();
    }
  });
});

describe("slide changes", () => {
  test("while this session records, each slide shown is logged with its page; browsing without a take logs nothing", async () => {
    const { p, s, model } = await openDeck(threeSlides, { docs: [pdfDoc("doc_0", "Week1"), pdfDoc("doc_1", "Week2")] });
    await drawn(1);
    press("ArrowRight");
    await drawn(2);
    await model.slides.whenLogged();
    expect(appended(p)).toEqual([]);

    await model.recorder.start(true, s.meta);
    p.advance(4_000);
    press("ArrowRight");
    await drawn(3);
    p.advance(1_500);
    fireEvent.click(slides().getByRole("tab", { name: "Week2" }));
    await drawn(1);
    await model.slides.whenLogged();
    expect(appended(p)).toEqual([
      { t: "slide_change", timestamp_ms: 4_000, slide_page: 3 },
      { t: "slide_change", timestamp_ms: 5_500, slide_page: 1 },
    ]);
  });
});

describe("annotations", () => {
  const uuid = /^[0-9a-f]{8}-[0-9a-f]{4}-4[0-9a-f]{3}-[89ab][0-9a-f]{3}-[0-9a-f]{12}$/;

  test("selected text becomes a highlight line with its boxes in PDF points, drawn over the text", async () => {
    const { p } = await openDeck();
    await drawn(1);
    // Unmeasured, the page is shown at its printed size: 4/3 CSS pixels per point.
    selectText("Snell's law", [
      [40, 80, 120, 100],
      [118, 81, 200, 99],
    ]);
    const offer = await waitFor(() => screen.getByRole("group", { name: "Highlight the selected text" }));
    fireEvent.click(within(offer).getByRole("button", { name: "Highlight in green" }));
    await waitFor(() => expect(appended(p)).toHaveLength(1));
    const [e] = appended(p);
    expect(e).toMatchObject({
      t: "slide_annotation",
      kind: "highlight",
      document_id: "doc_0",
      slide_page: 1,
      timestamp_ms: 0,
      geometry: { content: "Snell's law", rects: [[30, 465, 150, 480]] },
      style: { color: "#81c784" },
    });
    expect(e.annotation_id).toMatch(uuid);
    const mark = document.querySelector(`.annot-highlight[data-annotation="${e.annotation_id}"] span`) as HTMLElement;
    expect([mark.style.left, mark.style.top, mark.style.width, mark.style.height]).toEqual([
      "40px",
      "80px",
      "160px",
      "20px",
    ]);
    expect(screen.queryByRole("group", { name: "Highlight the selected text" })).toBeNull();
  });

  test("a note is placed, its text and colour changed and it is deleted, each as its own line", async () => {
    const { p } = await openDeck();
    await drawn(1);
    writeNote("  On the exam  ");
    await waitFor(() => expect(appended(p)).toHaveLength(1));
    const id = appended(p)[0].annotation_id;
    expect(appended(p)[0]).toMatchObject({
      kind: "text",
      slide_page: 1,
      geometry: { content: "On the exam", at: [360, 360] },
      style: { color: "#ffd54f" },
    });

    const panel = await waitFor(() => slides().getByRole("group", { name: "Note on slide 1" }));
    fireEvent.input(within(panel).getByRole("textbox", { name: "Note text" }), {
      target: { value: "On the final exam" },
    });
    fireEvent.click(within(panel).getByRole("button", { name: "Save text" }));
    fireEvent.click(within(panel).getByRole("radio", { name: "Pink" }));
    await waitFor(() => expect(appended(p)).toHaveLength(3));
    expect(document.querySelector(`.annot-note[data-annotation="${id}"]`)?.textContent).toBe("On the final exam");
    fireEvent.click(within(panel).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(appended(p)).toHaveLength(4));
    expect(
      appended(p)
        .slice(1)
        .map((e) => [e.t, e.annotation_id, e.geometry, e.style]),
    ).toEqual([
      ["slide_annotation_update", id, { content: "On the final exam" }, undefined],
      ["slide_annotation_update", id, undefined, { color: "#f06292" }],
      ["slide_annotation_delete", id, undefined, undefined],
    ]);
    expect(document.querySelector(".annot-note")).toBeNull();
  });

  test("the annotations of the log are drawn on their slide and listed by document and slide; picking one shows it", async () => {
    const line = (
      id: string,
      doc: string,
      page: number,
      kind: string,
      content: string,
      geometry: Record<string, JsonValue>,
    ) => ({
      t: "slide_annotation",
      annotation_id: id,
      document_id: doc,
      kind,
      slide_page: page,
      timestamp_ms: 1000,
      geometry: { content, ...geometry },
      style: { color: "#64b5f6" },
    });
    await openDeck(threeSlides, {
      docs: [pdfDoc("doc_0", "Week1"), pdfDoc("doc_1", "Week2")],
      events: [
        line("a", "doc_0", 3, "highlight", "Summary", { rects: [[10, 10, 50, 20]] }),
        line("b", "doc_0", 1, "text", "Check this", { at: [300, 300] }),
        line("c", "doc_1", 2, "highlight", "Other deck", { rects: [[10, 10, 50, 20]] }),
        line("gone", "doc_0", 1, "highlight", "Removed", { rects: [[10, 10, 50, 20]] }),
        { t: "slide_annotation_update", annotation_id: "b", geometry: { content: "Check this twice" } },
        { t: "slide_annotation_delete", annotation_id: "gone" },
      ],
    });
    await drawn(1);
    expect([...document.querySelectorAll(".annot")].map((m) => m.getAttribute("data-annotation"))).toEqual(["b"]);
    fireEvent.click(slides().getByRole("tab", { name: "Annotations (3)" }));
    const list = slides().getByRole("tabpanel");
    expect(
      within(list)
        .getAllByRole("heading")
        .map((h) => h.textContent),
    ).toEqual(["Week1", "Week2"]);
    expect(
      within(list)
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["Slide 1 · noteCheck this twice", "Slide 3 · highlightSummary", "Slide 2 · highlightOther deck"]);
    fireEvent.click(within(list).getByRole("button", { name: /Summary/ }));
    await drawn(3);
    expect(slides().getByRole("group", { name: "Highlight on slide 3" })).toBeTruthy();
    fireEvent.click(within(slides().getByRole("tabpanel")).getByRole("button", { name: /Other deck/ }));
    await waitFor(() => expect(document.querySelector(".deck")?.getAttribute("data-document")).toBe("doc_1"));
    await drawn(2);
  });

  test("a failed append leaves the annotation shown as unsaved with the program's text; later changes wait; Retry saves them in order", async () => {
    const { p } = await openDeck();
    await drawn(1);
    p.fail("append_event", "opening /home/student/Tessaverdin/Physics/x/events.jsonl");
    writeNote("Keep me");
    const panel = await waitFor(() => slides().getByRole("group", { name: "Note on slide 1" }));
    await waitFor(() =>
      expect(within(panel).getByRole("alert").textContent).toBe(
        "Not saved: opening /home/student/Tessaverdin/Physics/x/events.jsonl Retry",
      ),
    );
    expect(document.querySelector(".annot-note.unsaved")?.textContent).toBe("Keep me");
    fireEvent.click(within(panel).getByRole("radio", { name: "Blue" }));
    await waitFor(() => expect(document.querySelector(".annot-note")?.getAttribute("style")).toContain("#64b5f6"));

    p.restore("append_event");
    fireEvent.click(within(panel).getByRole("button", { name: "Retry" }));
    await waitFor(() =>
      expect(p.sessions[0].events.map((e) => (e as { t: string }).t)).toEqual([
        "slide_annotation",
        "slide_annotation_update",
      ]),
    );
    await waitFor(() => expect(within(panel).queryByRole("alert")).toBeNull());
    expect(document.querySelector(".annot-note.unsaved")).toBeNull();
  });

  test("deleting an annotation that never reached the log writes nothing", async () => {
    const { p } = await openDeck();
    await drawn(1);
    p.fail("append_event", "no active session");
    writeNote("Draft");
    const panel = await waitFor(() => slides().getByRole("group", { name: "Note on slide 1" }));
    await waitFor(() => within(panel).getByRole("alert"));
    p.restore("append_event");
    fireEvent.click(within(panel).getByRole("button", { name: "Delete" }));
    await waitFor(() => expect(document.querySelector(".annot-note")).toBeNull());
    expect(p.sessions[0].events).toEqual([]);
  });
});

describe("recognising picture slides", () => {
  test("a slide without text offers recognition; the text is persisted for search and shown", async () => {
    const { p, ocr } = await openDeck();
    p.answer("persist_slide_ocr", () => null);
    await drawn(1);
    expect(slides().queryByRole("button", { name: "Recognise text" })).toBeNull();
    press("ArrowRight");
    await drawn(2);
    fireEvent.click(await waitFor(() => slides().getByRole("button", { name: "Recognise text" })));
    await waitFor(() =>
      expect(p.argsOf("persist_slide_ocr")).toEqual([{ documentId: "doc_0", page: 2, text: "PHOTON energy" }]),
    );
    await waitFor(() => expect(slides().getByText("PHOTON energy")).toBeTruthy());
    expect(slides().getByRole("button", { name: "Recognise again" })).toBeTruthy();
    expect(ocr.starts).toBe(1);
  });

  test("recognising all goes through the picture slides that have no recognised text yet", async () => {
    const pages: FakePageSpec[] = [
      { text: ["Title"] },
      { ocr: "first picture" },
      { ocr: "done before" },
      { ocr: "" },
      { ocr: "last picture" },
    ];
    const { p, ocr } = await openDeck(pages, {
      sidecar: [
        { index: 1, text: "Title" },
        { index: 3, text: "done before" },
      ],
    });
    p.answer("persist_slide_ocr", () => null);
    await drawn(1);
    fireEvent.click(slides().getByRole("button", { name: "More slide tools" }));
    fireEvent.click(slides().getByRole("button", { name: "Recognise all image-only slides" }));
    await waitFor(() =>
      expect(slides().getByText(/Recognised the text of 2 slides/).textContent).toBe(
        "Recognised the text of 2 slides; search finds it after the next index build. No text was found on slide 4.",
      ),
    );
    expect(p.argsOf("persist_slide_ocr")).toEqual([
      { documentId: "doc_0", page: 2, text: "first picture" },
      { documentId: "doc_0", page: 5, text: "last picture" },
    ]);
    expect(ocr.recognised).toBe(3);
  });

  test("a recogniser that cannot start shows its text, and Try again starts it afresh", async () => {
    const { p, ocr } = await openDeck();
    p.answer("persist_slide_ocr", () => null);
    ocr.startFailure = "The text recogniser did not start within 60 seconds. Restart Tessaverdin and try again.";
    await drawn(1);
    press("ArrowRight");
    await drawn(2);
    fireEvent.click(await waitFor(() => slides().getByRole("button", { name: "Recognise text" })));
    await waitFor(() =>
      expect(slides().getByRole("alert").textContent).toBe(
        "Slide 2 could not be recognised: The text recogniser did not start within 60 seconds. Restart Tessaverdin and try again.Try again",
      ),
    );
    ocr.startFailure = null;
    fireEvent.click(slides().getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(p.argsOf("persist_slide_ocr")).toHaveLength(1));
    expect(ocr.starts).toBe(2);
  });

  test("a failed save of recognised text shows the program's text", async () => {
    const { p } = await openDeck();
    p.fail("persist_slide_ocr", "document has no rendered PDF");
    await drawn(1);
    press("ArrowRight");
    await drawn(2);
    fireEvent.click(await waitFor(() => slides().getByRole("button", { name: "Recognise text" })));
    await waitFor(() =>
      expect(slides().getByRole("alert").textContent).toContain(
        "Slide 2 could not be recognised: document has no rendered PDF",
      ),
    );
  });

  test("text recognised before is read back from the document's text file", async () => {
    const { ocr } = await openDeck(threeSlides, { sidecar: [{ index: 2, text: "PHOTON energy" }] });
    await drawn(1);
    press("ArrowRight");
    await drawn(2);
    const again = await waitFor(() => slides().getByRole("button", { name: "Recognise again" }));
    expect(again.closest(".slide-text")?.querySelector(".recognised")?.textContent).toBe("PHOTON energy");
    expect(slides().queryByRole("button", { name: "Extract slide text" })).toBeNull();
    expect(ocr.starts).toBe(0);
  });
});

test("a document imported before its text file existed offers extraction and reports the result", async () => {
  const { p, files, folder } = await openDeck(threeSlides, { sidecar: null });
  p.answer("backfill_slide_text", () => {
    files.files.set(
      `${folder}/Week1.pdf.text.json`,
      JSON.stringify({ doc_id: "doc_0", source_filename: "Week1.pdf", pages: [{ index: 1, text: "Refraction" }] }),
    );
    return {
      sessions_scanned: 4,
      docs_scanned: 6,
      sidecars_created: 2,
      sidecars_existing: 4,
      failures: ["/x/Broken.pdf: extraction failed"],
    };
  });
  await drawn(1);
  fireEvent.click(await waitFor(() => slides().getByRole("button", { name: "Extract slide text" })));
  await waitFor(() => expect(slides().getByText(/Extracted the text of 2 documents/)).toBeTruthy());
  expect(slides().getByText("/x/Broken.pdf: extraction failed")).toBeTruthy();
  expect(p.argsOf("backfill_slide_text")).toEqual([{}]);
});
