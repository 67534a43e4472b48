// Details of the window a student meets at 1280x800 and at the smallest size, 900x600, seen on the
// screen: a keyboard focus that can be seen on the small controls, session names in the course
// list that keep their words whole while a take runs, and a slide that stays under the pointer
// when a note is placed on it.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { invokeAll } from "./fixtures.mjs";
import { makePdf } from "./pdf_fixture.mjs";
import { decodePng } from "./png.mjs";
import { App, until } from "./webdriver.mjs";

const microphone = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }) };
const sizes = [
  [1280, 800],
  [900, 600],
];

// Sessions whose names have long words, one of them with a deck.
async function prepare(home) {
  const pdf = join(home, "Leaf.pdf");
  writeFileSync(pdf, makePdf([{ lines: ["The light reactions", "Water is split"] }, { lines: ["The Calvin cycle"] }, { lines: ["RuBisCO"] }]));
  await invokeAll(home, [
    { cmd: "create_session", args: { course: "Biochemie", documentPaths: [], name: "Zellatmung und Gärung" } },
    { cmd: "create_session", args: { course: "Biologie", documentPaths: [pdf], name: "Photosynthèse" } },
  ]);
}

async function sizeWindow(s, width, height) {
  await s.sizeWindow(width, height);
  // Let the layout of the new size settle.
  await sleep(300);
}

async function openSession(s, name) {
  await s.clickSettled("xpath", `//nav[contains(@class,'sidebar')]//a[.//span[normalize-space()='${name}']]`);
  await s.waitText("#session-title", (t) => t === name);
  await s.waitElement("css selector", ".slide-page[data-drawn='true']", 60000);
}

// WCAG's contrast ratio of two sRGB colours.
function contrast(a, b) {
  const lum = ([r, g, bl]) => {
    const f = (c) => {
      const v = c / 255;
      return v <= 0.04045 ? v / 12.92 : ((v + 0.055) / 1.055) ** 2.4;
    };
    return 0.2126 * f(r) + 0.7152 * f(g) + 0.0722 * f(bl);
  };
  const [x, y] = [lum(a), lum(b)].sort((p, q) => q - p);
  return (x + 0.05) / (y + 0.05);
}

// How many pixels around and inside `rect` (CSS pixels, 4 px beyond it on each side) changed
// between the pictures with a contrast of at least 3:1, and the area a 2 px thick line around
// the rectangle covers: a focus indicator a student can see changes at least that much.
function focusChange(before, after, rect, cssWidth) {
  const scale = before.width / cssWidth;
  const x0 = Math.max(0, Math.floor((rect.left - 4) * scale));
  const y0 = Math.max(0, Math.floor((rect.top - 4) * scale));
  const x1 = Math.min(before.width, Math.ceil((rect.right + 4) * scale));
  const y1 = Math.min(before.height, Math.ceil((rect.bottom + 4) * scale));
  let changed = 0;
  for (let y = y0; y < y1; y++) {
    for (let x = x0; x < x1; x++) {
      const i = (y * before.width + x) * before.channels;
      const j = (y * after.width + x) * after.channels;
      if (contrast([...before.data.subarray(i, i + 3)], [...after.data.subarray(j, j + 3)]) >= 3) changed++;
    }
  }
  const w = (rect.right - rect.left) * scale;
  const h = (rect.bottom - rect.top) * scale;
  return { changed, needed: Math.round(2 * scale * 2 * (w + h)) };
}

// Moves the focus to `css` with the keyboard, as a student does: from the control before it in
// the tab order, one Tab.
async function tabTo(s, css) {
  const ready = await s.exec(
    `const target = document.querySelector(arguments[0]);
    const all = [...document.querySelectorAll("a[href], button, input, select, textarea, [tabindex]")].filter(
      (e) => !e.disabled && e.tabIndex >= 0 && e.getClientRects().length > 0 && !e.closest("[inert]"));
    const i = all.indexOf(target);
    if (i <= 0) return false;
    all[i - 1].focus();
    return true;`,
    css,
  );
  assert.ok(ready, `no control before ${css} to tab from`);
  await s.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: "\uE004" }, { type: "keyUp", value: "\uE004" }] }] });
  await until(`${css} to have the focus`, () => s.exec("return document.activeElement === document.querySelector(arguments[0])", css));
}

const boxOf = (s, css) => s.exec("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };", css);

test("the slide-number field and the column resizers show a focus ring a student can see", async () => {
  const app = await App.start({ prepare });
  try {
    const s = app.session;
    await openSession(s, "Photosynthèse");
    for (const [width, height] of sizes) {
      await sizeWindow(s, width, height);
      for (const [name, css] of [
        ["slide number", ".slide-number input"],
        ["course list resizer", ".frame > .splitter"],
        ["markers panel resizer", ".session-screen > .splitter"],
      ]) {
        await s.exec("document.activeElement && document.activeElement.blur()");
        const before = decodePng(await s.screenshot());
        await tabTo(s, css);
        const after = decodePng(await s.screenshot());
        await s.shot(`focus-${name.replaceAll(" ", "-")}-${width}x${height}`);
        const seen = focusChange(before, after, await boxOf(s, css), await s.exec("return innerWidth"));
        assert.ok(seen.changed >= seen.needed, `${name} at ${width}x${height}: the focus changed ${seen.changed} pixels at 3:1, a 2 px ring is ${seen.needed}`);
      }
    }
  } finally {
    await app.stop();
  }
});

// The words of each session name in the course list that are drawn across two lines.
const brokenWords = `
  const out = [];
  for (const el of document.querySelectorAll(".sidebar .session-name")) {
    const node = el.firstChild;
    if (!node || node.nodeType !== Node.TEXT_NODE) continue;
    for (const m of node.data.matchAll(/\\S+/g)) {
      const r = document.createRange();
      r.setStart(node, m.index);
      r.setEnd(node, m.index + m[0].length);
      const tops = new Set([...r.getClientRects()].filter((b) => b.width > 0).map((b) => Math.round(b.top)));
      if (tops.size > 1) out.push(m[0]);
    }
  }
  return out;`;

test("while a take runs, the course list breaks no session name in the middle of a word", async () => {
  const app = await App.start({ env: microphone, prepare });
  try {
    const s = app.session;
    await openSession(s, "Photosynthèse");
    await s.clickButton("Record");
    await s.waitElement("css selector", ".sidebar .rec-dot.live");
    for (const [width, height] of sizes) {
      await sizeWindow(s, width, height);
      await s.shot(`sidebar-recording-${width}x${height}`);
      assert.deepEqual(await s.exec(brokenWords), [], `at ${width}x${height}`);
      // The entry still says which session records, beside its name.
      const dot = await boxOf(s, ".sidebar .rec-dot.live");
      const entry = await s.exec("const a = document.querySelector('.sidebar .rec-dot.live').closest('a').getBoundingClientRect(); return { left: a.left, right: a.right, top: a.top, bottom: a.bottom };");
      assert.ok(dot.left >= entry.left && dot.right <= entry.right && dot.top >= entry.top && dot.bottom <= entry.bottom, `dot ${JSON.stringify(dot)} in ${JSON.stringify(entry)}`);
    }
  } finally {
    await app.stop();
  }
});

test("placing a note leaves the slide under the pointer and its field in sight", async () => {
  const app = await App.start({ prepare });
  try {
    const s = app.session;
    await openSession(s, "Photosynthèse");
    for (const [width, height] of sizes) {
      await sizeWindow(s, width, height);
      await s.exec("document.querySelector('.session-main').scrollTop = 0");
      await s.clickButton("Add note");
      await s.waitElement("css selector", ".note-catcher");
      const slide = await boxOf(s, ".slide-page");
      const x = Math.round((slide.left + slide.right) / 2);
      const [, shownTo] = await s.exec("return [innerWidth, innerHeight]");
      const y = Math.round(slide.top + (Math.min(slide.bottom, shownTo) - slide.top) * 0.4);
      await s.mouseClickAt(x, y);
      await until("the note field to have the focus", () => s.exec("return document.activeElement && document.activeElement.id === 'note-draft'"));
      await sleep(300);
      await s.shot(`note-draft-${width}x${height}`);
      const after = await boxOf(s, ".slide-page");
      assert.ok(Math.abs(after.top - slide.top) < 1 && Math.abs(after.left - slide.left) < 1, `the slide moved from ${JSON.stringify(slide)} to ${JSON.stringify(after)}`);
      const field = await boxOf(s, "#note-draft");
      const [vw, vh] = await s.exec("return [innerWidth, innerHeight]");
      assert.ok(field.top >= 0 && field.bottom <= vh + 1 && field.right <= vw, `the note field at ${JSON.stringify(field)} is out of the ${vw}x${vh} window`);
      const fx = (field.left + field.right) / 2;
      const fy = (field.top + field.bottom) / 2;
      assert.equal(await s.exec("return document.elementFromPoint(arguments[0], arguments[1]) === document.getElementById('note-draft')", fx, fy), true, "the note field is covered");
      await s.type("#note-draft", `Light at ${width}`);
      await s.clickButton("Save note");
      await s.waitElement("xpath", `//*[contains(@class,'annot-note')]`);
    }
  } finally {
    await app.stop();
  }
});
