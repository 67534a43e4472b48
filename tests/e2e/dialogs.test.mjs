// Every question the window asks a student, looked at on the screen itself: for each dialog, the
// screenshot inside its rectangle, and inside each of its buttons, must differ from the one taken
// before it opened (a dialog that is in the page but not painted leaves those pixels as they
// were, while its invisible buttons still take clicks). And while a dialog is open, a click on
// what is behind it does nothing; Escape cancels and the focus goes back where it was.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { invokeAll, lines, monoWav } from "./fixtures.mjs";
import { makePdf } from "./pdf_fixture.mjs";
import { changedShare, decodePng } from "./png.mjs";
import { App, until } from "./webdriver.mjs";

const modelGen = process.env.TV_MODEL_GEN;
const microphone = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }) };

// A session with a deck, four seconds of 16 kHz mono audio (so Record asks, and can continue),
// a transcript line (so a new transcription asks), and a speech model (so the models screen
// offers to delete it).
async function prepare(home) {
  const models = join(home, "Tessaverdin", ".models");
  mkdirSync(models, { recursive: true });
  execFileSync(modelGen, [join(models, "ggml-base.en.bin"), "--favour", "1000"]);
  const pdf = join(home, "Optics.pdf");
  writeFileSync(pdf, makePdf([{ lines: ["Refraction and Snell's law", "Light bends at a boundary"] }, { lines: ["Total internal reflection"] }]));
  const n = 16000 * 4;
  const samples = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) samples.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 220 * i) / 16000)), i * 2);
  writeFileSync(join(home, "lecture.wav"), monoWav(samples, 16000));
  await invokeAll(home, [
    { cmd: "create_session", args: { course: "Physics", documentPaths: [pdf], name: "Optics" } },
    { cmd: "import_audio", args: { sourcePath: join(home, "lecture.wav") } },
    { cmd: "append_event", args: { event: { t: "transcript", timestamp_ms: 1000, end_ms: 3000, text: "light bends at a boundary", source: "whisper" } } },
  ]);
}

// The open dialog's rectangle and its buttons' rectangles, once they have kept their places for
// two frames (a dialog may still be laying out its text when it is first found).
async function settledDialog(s) {
  let last = "";
  return until(
    "the dialog to keep its place",
    async () => {
      const seen = await s.execAsync(`
        const done = arguments[arguments.length - 1];
        const look = () => {
          const d = document.querySelector("[role=dialog]");
          if (!d) return null;
          const box = (e) => { const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom }; };
          return { dialog: box(d), title: d.querySelector("h2").textContent, buttons: [...d.querySelectorAll("button")].map((b) => ({ label: b.textContent.trim(), ...box(b) })), width: innerWidth };
        };
        requestAnimationFrame(() => requestAnimationFrame(() => done(JSON.stringify(look()))));`);
      const same = seen !== "null" && seen === last;
      last = seen;
      return same ? JSON.parse(seen) : null;
    },
    60000,
  );
}

// Opens a dialog with `open` and checks that the student sees it: inside its rectangle, and inside
// each of its buttons, the screen changed from the picture before. Keeps both pictures when
// TV_E2E_SHOTS is set.
async function opensDrawn(s, name, open) {
  await sleep(300);
  const before = decodePng(await s.screenshot());
  await open();
  await s.waitElement("css selector", "[role=dialog]");
  const d = await settledDialog(s);
  const after = decodePng(await s.screenshot());
  await s.shot(name);
  const whole = changedShare(before, after, d.dialog, d.width);
  assert.ok(whole > 0.2, `${name}: only ${(whole * 100).toFixed(1)}% of the dialog “${d.title}” at ${JSON.stringify(d.dialog)} is drawn`);
  for (const b of d.buttons) {
    const share = changedShare(before, after, b, d.width);
    assert.ok(share > 0.2, `${name}: the button “${b.label}” at ${JSON.stringify(b)} is not drawn (${(share * 100).toFixed(1)}% changed)`);
  }
  // Where the dialog is drawn, it is what a click meets.
  const mid = { x: (d.dialog.left + d.dialog.right) / 2, y: (d.dialog.top + d.dialog.bottom) / 2 };
  assert.equal(await s.exec("const e = document.elementFromPoint(arguments[0], arguments[1]); return !!e && !!e.closest('[role=dialog]')", mid.x, mid.y), true);
  return d;
}

const middleOf = (s, css) => s.exec("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };", css);
const dialogCount = (s) => s.exec("return document.querySelectorAll('[role=dialog]').length");
const focused = (s) => s.exec("const e = document.activeElement; return e ? e.textContent.trim() : null");

// Where OpenGL is software only, as under Xvfb, the page is painted without compositing; a
// machine with a GPU composites it, so the large window is also looked at composited (a dialog
// inside a sticky box was painted nowhere there).
for (const [width, height, compositing] of [
  [1280, 800, "off"],
  [900, 600, "off"],
  [1280, 800, "on"],
]) {
  const painted = compositing === "on" ? ", composited" : "";
  test(`at ${width}x${height}${painted} every dialog a student meets is drawn where its buttons are, and nothing behind it takes a click`, async () => {
    const app = await App.start({ env: { ...microphone, TESSAVERDIN_COMPOSITING: compositing }, prepare });
    const at = `${width}x${height}${compositing === "on" ? "-composited" : ""}`;
    try {
      const s = app.session;
      await s.sizeWindow(width, height);
      await s.waitElement("css selector", ".sessions .session a");

      // The shortcut sheet, on the home screen.
      await s.exec("document.activeElement && document.activeElement.blur()");
      await opensDrawn(s, `dialog-shortcuts-${at}`, () => s.press("?"));
      await s.press("\uE00C");
      await until("the sheet to close", async () => (await dialogCount(s)) === 0);

      // Deleting a session, cancelled.
      await opensDrawn(s, `dialog-delete-session-${at}`, () => s.clickButton("Delete Optics"));
      await s.clickButton("Cancel");
      await until("the delete dialog to close", async () => (await dialogCount(s)) === 0);

      await s.click(".sessions .session a");
      await s.waitText("#session-title", (t) => t === "Optics");
      await s.waitElement("css selector", ".slide-page[data-drawn='true']", 60000);
      await s.waitText("[role=timer]", (t) => t === "0:04");
      const dir = await s.sessionDir(app.home, "Physics");

      // Record on a session that has audio asks whether to continue it or start a new take.
      await opensDrawn(s, `dialog-take-${at}`, () => s.clickButton("Record"));
      await s.clickButton("Continue this recording");
      await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");

      // Stop asks; while it asks, a click on Pause behind it does nothing, and Escape keeps
      // recording with the focus back on Stop.
      await sleep(600);
      const pause = await middleOf(s, ".controls button.pause");
      await opensDrawn(s, `dialog-stop-${at}`, () => s.clickButton("Stop"));
      await s.mouseClickAt(pause.x, pause.y);
      await sleep(800);
      assert.equal(await s.text("[data-testid=rec-state]"), "Recording", "a click behind the dialog paused the take");
      assert.equal(await dialogCount(s), 1);
      await s.press("\uE00C");
      await until("the stop dialog to close", async () => (await dialogCount(s)) === 0);
      assert.equal(await s.text("[data-testid=rec-state]"), "Recording");
      assert.equal(await focused(s), "Stop");
      assert.deepEqual(lines(dir).filter((l) => l.t === "recording_pause" || l.t === "recording_stop"), [], "the take was paused or stopped");
      await opensDrawn(s, `dialog-stop-again-${at}`, () => s.clickLiveControl("Stop"));
      await s.clickButton("Stop recording");
      await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded");

      // A new transcription over the transcript that is there asks first.
      await s.waitText("[data-testid=model-in-use]", (t) => t.includes("base.en"));
      await opensDrawn(s, `dialog-transcribe-again-${at}`, () => s.clickButton("Start transcription"));
      await s.clickButton("Cancel");
      await until("the transcription dialog to close", async () => (await dialogCount(s)) === 0);

      // Deleting a speech model asks first.
      await s.click(".topnav a[href='#/models']");
      await s.waitElement("css selector", "[data-model='ggml-base.en.bin']");
      await opensDrawn(s, `dialog-delete-model-${at}`, () => s.clickSettled("xpath", "//*[@data-model='ggml-base.en.bin']//button[normalize-space()='Delete']"));
      await s.clickButton("Cancel");
      await until("the model dialog to close", async () => (await dialogCount(s)) === 0);
    } finally {
      await app.stop();
    }
  });
}
