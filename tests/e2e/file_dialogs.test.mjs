// Files chosen through GTK's own file chooser in the real window: the documents of a new session
// on the home screen, and an audio file imported on the live screen.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { lines, speechLikeWav } from "./fixtures.mjs";
import { makePdf } from "./pdf_fixture.mjs";
import { App } from "./webdriver.mjs";
import { pickInChooser } from "./chooser.mjs";

// Notes whether the live panel's busy state shows at any moment from now on (an import of a
// short file may be over between two looks).
const WATCH_IMPORTING = `
  window.__sawImporting = false;
  const seen = () => [...document.querySelectorAll(".live-panel button")].some((b) => b.textContent === "Importing…")
    && document.querySelector(".live-panel .progress-line[role=status]") !== null;
  new MutationObserver(() => { if (seen()) window.__sawImporting = true; })
    .observe(document.body, { subtree: true, childList: true, characterData: true });
  return null;
`;

test("documents picked in the file chooser go into the new session", async () => {
  const app = await App.start();
  try {
    const s = app.session;
    const week1 = join(app.home, "week 1.pdf");
    const week2 = join(app.home, "week 2.pdf");
    writeFileSync(week1, makePdf([{ lines: ["Optics: refraction"] }]));
    writeFileSync(week2, makePdf([{ lines: ["Optics: lenses"] }]));
    const picked = () => s.texts(".picked li span");
    for (const [file, count] of [[week1, 1], [week2, 2]]) {
      await s.clickButton("Add documents…");
      await pickInChooser("Documents for the new session", file, async () => (await picked()).length === count);
    }
    assert.deepEqual(await picked(), ["week 1.pdf", "week 2.pdf"]);
    await s.shot("home-documents-picked");
    await s.createSession("Physics", "Optics");
    await s.waitText(".doc-list", (t) => t.includes("week 2"));
    assert.deepEqual(await s.texts(".doc-list li"), ["pdf week 1", "pdf week 2"]);
    const meta = JSON.parse(readFileSync(join(await s.sessionDir(app.home, "Physics"), "session.json"), "utf8"));
    assert.deepEqual(
      meta.documents.map((d) => [d.original_filename, d.kind, d.error]),
      [["week 1.pdf", "pdf", null], ["week 2.pdf", "pdf", null]],
    );
    await s.shot("session-with-documents");
  } finally {
    await app.stop();
  }
});

test("an audio file picked on the live screen is imported with a busy state; a file that is not audio is refused there", async () => {
  const app = await App.start();
  try {
    const s = app.session;
    const lecture = join(app.home, "lecture.wav");
    const notes = join(app.home, "notes.mp3");
    writeFileSync(lecture, speechLikeWav(3));
    writeFileSync(notes, "These are my notes, not a recording.\n");
    await s.createSession("Physics", "Imported");

    await s.clickButton("Import audio file…");
    const refused = await pickInChooser("Audio file for this session", notes, () => s.text("[data-testid=import-error]"));
    assert.match(refused, /^unsupported or unreadable audio file/);
    await s.shot("session-import-refused");
    assert.equal(await s.text("[data-testid=rec-state]"), "Not recorded yet");

    await s.exec(WATCH_IMPORTING);
    await s.clickButton("Import audio file…");
    await pickInChooser("Audio file for this session", lecture, () => s.text(".live-panel .ok"));
    assert.equal(await s.text(".live-panel .ok"), "Imported 0:03 of audio.");
    assert.equal(await s.exec("return window.__sawImporting"), true, "the busy state was shown");
    assert.equal(await s.exec("return document.querySelector('[data-testid=import-error]')"), null);
    await s.waitText("[role=timer]", (t) => t === "0:03");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded");
    await s.shot("session-imported");
    assert.deepEqual(lines(await s.sessionDir(app.home, "Physics")).filter((l) => l.t === "audio_import").map((l) => l.duration_ms), [3000]);
  } finally {
    await app.stop();
  }
});
