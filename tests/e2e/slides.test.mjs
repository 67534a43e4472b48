// The slide viewer in the real window: a deck with a text slide and a picture slide (made at
// test time) attached to a session. The first slide is drawn; a highlight made by selecting text
// and a note are stored as event lines, survive a restart, change and go; a slide change during a
// take is logged with its page; the picture slide's recognised text is found by search.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { lines } from "./fixtures.mjs";
import { makePdf, rasterise } from "./pdf_fixture.mjs";
import { App, invokeInOrder, removeHome, until } from "./webdriver.mjs";

const microphone = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }) };

async function withDeck(home) {
  const pdf = join(home, "Optics.pdf");
  writeFileSync(
    pdf,
    makePdf([
      { lines: ["Refraction and Snell's law", "Light bends at a boundary"] },
      { image: rasterise(["Quantum tunnelling", "through a barrier"]) },
    ]),
  );
  const [r] = await invokeInOrder(home, [{ cmd: "create_session", args: { course: "Physics", documentPaths: [pdf], name: "Optics" } }]);
  assert.ok(r.ok, JSON.stringify(r));
  return r.ok;
}

async function openSession(s, meta) {
  await s.exec("location.hash = arguments[0]", `#/session/${encodeURIComponent(meta.course)}/${encodeURIComponent(meta.session_id)}`);
  await s.waitText("#session-title", (t) => t === "Optics");
  await s.waitElement("css selector", ".slide-page[data-drawn='true']", 60000);
}

// Share of the drawn canvas's pixels that are not white.
const inked = `
  const c = document.querySelector(".slide-canvas-holder canvas");
  if (!c) return 0;
  const d = c.getContext("2d").getImageData(0, 0, c.width, c.height).data;
  let n = 0;
  for (let i = 0; i < d.length; i += 4) if (d[i] < 200 || d[i + 1] < 200 || d[i + 2] < 200) n++;
  return n / (d.length / 4);
`;

// Every request the page made stayed inside the program: WebKit times no request on the
// program's own schemes, so any entry here at all is one that went out (http, https, ...).
const outside = `return performance.getEntriesByType("resource").map((e) => e.name).filter((u) => !/^(app|asset|blob|data):/.test(u));`;

test("a deck: drawn, highlighted and annotated, kept after a restart, changed and deleted; slide changes during a take are logged", async () => {
  let meta;
  let app = await App.start({ env: microphone, prepare: async (home) => (meta = await withDeck(home)) });
  const home = app.home;
  const dir = join(home, "Tessaverdin", "Physics", meta.session_id);
  let highlightId;
  let noteId;
  try {
    const s = app.session;
    await openSession(s, meta);
    assert.equal(await s.text("[data-testid=slide-count]"), "of 2");
    assert.ok((await s.exec(inked)) > 0.005, "the first slide is drawn");
    await s.shot("slides-first");

    // A highlight: select the words on the text layer, then pick a colour.
    await s.exec(`
      const span = [...document.querySelectorAll(".textLayer span")].find((e) => e.textContent.includes("Snell"));
      const r = document.createRange();
      r.selectNodeContents(span);
      const sel = getSelection();
      sel.removeAllRanges();
      sel.addRange(r);
    `);
    await s.clickButton("Highlight in yellow");
    await until("the highlight line", () => lines(dir).some((l) => l.t === "slide_annotation"));
    const h = lines(dir).find((l) => l.t === "slide_annotation");
    highlightId = h.annotation_id;
    assert.equal(h.kind, "highlight");
    assert.equal(h.document_id, meta.documents[0].id);
    assert.equal(h.slide_page, 1);
    assert.equal(h.timestamp_ms, 0);
    assert.equal(h.geometry.content, "Refraction and Snell's law");
    assert.deepEqual(h.style, { color: "#ffd54f" });
    assert.equal(h.geometry.rects.length, 1);
    const [x0, y0, x1, y1] = h.geometry.rects[0];
    // Helvetica 28 pt set at (60, 450) on a 720 × 540 pt page: the box sits on that line.
    assert.ok(x0 > 50 && x0 < 70 && x1 > 350 && x1 < 450 && y0 > 435 && y0 < 455 && y1 > 465 && y1 < 490, JSON.stringify(h.geometry.rects));
    await s.waitElement("css selector", `.annot-highlight[data-annotation="${highlightId}"]`);

    // A note, pinned where the student clicks.
    await s.clickButton("Add note");
    await s.click(".note-catcher");
    await s.type("#note-draft", "Snell's law is on the exam");
    await s.clickButton("Save note");
    await until("the note line", () => lines(dir).filter((l) => l.t === "slide_annotation").length === 2);
    const n = lines(dir).filter((l) => l.t === "slide_annotation")[1];
    noteId = n.annotation_id;
    assert.equal(n.kind, "text");
    assert.equal(n.geometry.content, "Snell's law is on the exam");
    assert.equal(n.geometry.at.length, 2);
    await s.waitElement("css selector", `.annot-note[data-annotation="${noteId}"]`);
    await s.shot("slides-annotated");

    // During a take, showing another slide is logged with its page and the take's position.
    await s.clickButton("Record");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");
    await s.exec("document.activeElement && document.activeElement.blur()");
    await s.press("\uE00F"); // PageDown
    await s.waitElement("css selector", ".slide-page[data-page='2'][data-drawn='true']");
    await until("the slide change line", () => lines(dir).some((l) => l.t === "slide_change"));
    await s.press("\uE00E"); // PageUp
    await until("the second slide change line", () => lines(dir).filter((l) => l.t === "slide_change").length === 2);
    const changes = lines(dir).filter((l) => l.t === "slide_change");
    assert.deepEqual(changes.map((c) => c.slide_page), [2, 1]);
    assert.ok(changes[0].timestamp_ms >= 0 && changes[1].timestamp_ms >= changes[0].timestamp_ms, JSON.stringify(changes));
    await s.clickLiveControl("Stop");
    await s.clickButton("Stop recording");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded");

    // Browsing outside a take logs nothing.
    await s.press("\uE00F");
    await s.waitElement("css selector", ".slide-page[data-page='2'][data-drawn='true']");
    await s.press("\uE00E");
    await s.waitElement("css selector", ".slide-page[data-page='1'][data-drawn='true']");
    assert.equal(lines(dir).filter((l) => l.t === "slide_change").length, 2);
    assert.deepEqual(await s.exec(outside), []);
    await s.closeWindow();
    await until("the program to end", () => app.exitStatus() !== null, 60000);
  } finally {
    await app.stop({ keepHome: true });
  }

  app = await App.start({ home, env: microphone });
  try {
    const s = app.session;
    await openSession(s, meta);
    await s.waitElement("css selector", `.annot-highlight[data-annotation="${highlightId}"]`);
    await s.waitElement("css selector", `.annot-note[data-annotation="${noteId}"]`);

    // The note's text and colour change; the highlight goes, picked from the list.
    await s.click(`.annot-note[data-annotation="${noteId}"]`);
    // Emptied as a student's delete would, with the input event the page's state follows.
    await s.exec(`
      const t = document.querySelector("[aria-label='Note text']");
      t.value = "";
      t.dispatchEvent(new Event("input", { bubbles: true }));
    `);
    await s.type("[aria-label='Note text']", "Snell's law is on the final exam");
    await s.clickButton("Save text");
    await s.click(".annotation-panel [role=radio][aria-label=Green]");
    await until("two update lines", () => lines(dir).filter((l) => l.t === "slide_annotation_update").length === 2);
    await s.waitText(`.annot-note[data-annotation="${noteId}"]`, (t) => t === "Snell's law is on the final exam");
    await s.clickButton("Annotations (2)");
    await s.click(".annotation-list .annotation-item:not(.current)");
    await s.waitElement("css selector", `.annot-highlight.selected[data-annotation="${highlightId}"]`);
    await s.shot("slides-list");
    await s.clickButton("Delete");
    await until("the delete line", () => lines(dir).some((l) => l.t === "slide_annotation_delete"));
    const tail = lines(dir).filter((l) => l.t.startsWith("slide_annotation_"));
    assert.deepEqual(
      tail.map((l) => [l.t, l.annotation_id, l.geometry?.content ?? null, l.style?.color ?? null]),
      [
        ["slide_annotation_update", noteId, "Snell's law is on the final exam", null],
        ["slide_annotation_update", noteId, null, "#81c784"],
        ["slide_annotation_delete", highlightId, null, null],
      ],
    );
    await until("the highlight to go", async () => (await s.exec(`return document.querySelectorAll(".annot-highlight").length`)) === 0);
  } finally {
    await app.stop();
  }
});

test("the picture slide's text is recognised offline and search finds it after an index build", async () => {
  let meta;
  const app = await App.start({ prepare: async (home) => (meta = await withDeck(home)) });
  const dir = join(app.home, "Tessaverdin", "Physics", meta.session_id);
  try {
    const s = app.session;
    await openSession(s, meta);
    await s.click(".thumb[aria-label='Slide 2']");
    await s.waitElement("css selector", ".slide-page[data-page='2'][data-drawn='true']");
    await s.clickButton("Recognise text");
    await s.shot("slides-recognising");
    const text = await s.waitText(".slide-text .recognised", (t) => /tunnelling/i.test(t), 360000);
    assert.match(text, /Quantum tunnelling/i);
    await s.shot("slides-recognised");
    const sidecar = JSON.parse(readFileSync(join(dir, `${meta.documents[0].pdf_filename}.text.json`), "utf8"));
    assert.deepEqual(sidecar.pages.map((p) => p.index), [1, 2]);
    assert.match(sidecar.pages[1].text, /tunnelling/i);
    assert.deepEqual(await s.exec(outside), []);
  } finally {
    await app.stop({ keepHome: true });
  }
  try {
    const [built] = await invokeInOrder(app.home, [{ cmd: "build_search_index", args: {} }]);
    assert.ok(built.ok, JSON.stringify(built));
    const [found] = await invokeInOrder(app.home, [{ cmd: "search_hybrid", args: { query: "tunnelling", course: null, topK: 5, include: null } }]);
    assert.ok(found.ok, JSON.stringify(found));
    assert.deepEqual(
      found.ok.filter((h) => h.source === "slide").map((h) => [h.doc_id, h.page]),
      [[meta.documents[0].id, 2]],
    );
  } finally {
    await removeHome(app.home);
  }
});

// A portrait picture slide fitted to the stage's width runs far below the window, its lower text
// out of sight; Fit page shows it whole, at the large window size and the smallest one.
test("a portrait picture slide is shown whole with Fit page, at 1280x800 and 900x600", async () => {
  let meta;
  const box = [595, 842];
  const app = await App.start(async (home) => {
    const pdf = join(home, "Leaf.pdf");
    writeFileSync(pdf, makePdf([{ box, image: rasterise(["Photosynthesis", "", "", "", "", "", "", "", "", "Exam: RuBisCO"], { box }) }]));
    const [r] = await invokeInOrder(home, [{ cmd: "create_session", args: { course: "Biology", documentPaths: [pdf], name: "Leaves" } }]);
    assert.ok(r.ok, JSON.stringify(r));
    meta = r.ok;
  });
  const where = `
    const p = document.querySelector(".slide-page").getBoundingClientRect();
    return { top: p.top, bottom: p.bottom, width: p.width, window: innerHeight };
  `;
  // Drawn, at the stage's width (true) or narrower (false).
  const drawnWide = `
    const p = document.querySelector(".slide-page[data-drawn='true']");
    const stage = document.querySelector(".deck-stage");
    if (p === null || stage === null) return null;
    const cs = getComputedStyle(stage);
    return p.getBoundingClientRect().width >= stage.clientWidth - parseFloat(cs.paddingLeft) - parseFloat(cs.paddingRight) - 2;
  `;
  try {
    const s = app.session;
    await s.exec("location.hash = arguments[0]", `#/session/${encodeURIComponent(meta.course)}/${encodeURIComponent(meta.session_id)}`);
    for (const [width, height] of [
      [1280, 800],
      [900, 600],
    ]) {
      await s.cmd("POST", "/window/rect", { width, height });
      await until("the window's size", async () => (await s.exec("return innerWidth")) <= width);
      await s.clickButton("Fit width");
      await until("the slide drawn as wide as the stage", async () => (await s.exec(drawnWide)) === true);
      const wide = await s.exec(where);
      assert.ok(wide.bottom > wide.window, `at ${width}x${height} the slide fitted to the width ends below the window: ${JSON.stringify(wide)}`);
      await s.clickButton("Fit page");
      await until("the slide drawn whole", async () => (await s.exec(drawnWide)) === false);
      const whole = await s.exec(where);
      assert.ok(whole.top >= 0 && whole.bottom <= whole.window, `at ${width}x${height} the slide fitted whole is in the window: ${JSON.stringify(whole)}`);
      assert.ok(whole.bottom - whole.top > whole.window / 3, `and not made tiny: ${JSON.stringify(whole)}`);
      assert.ok((await s.exec(inked)) > 0.005, "the slide is drawn");
      await s.shot(`slides-fit-page-${width}`);
    }
  } finally {
    await app.stop();
  }
});
