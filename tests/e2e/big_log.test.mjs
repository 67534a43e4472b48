// A session whose event log holds 200,000 markers (a term's worth of presses, about 19 MiB) in
// the real window: it opens, the marker list scrolls to its last marker and back, a note typed
// now joins the list, and the timeline spreads the lecture's 40 slide changes along its lane,
// at 1280x800 and at the smallest window. Such a log once took the page to gigabytes and left it
// unanswering for minutes.
import assert from "node:assert/strict";
import { writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { invokeAll, markerLog } from "./fixtures.mjs";
import { App, until } from "./webdriver.mjs";

const markers = 200_000;
const noteOf = (i) => `point ${i} about photosynthesis`;

// The notes of the marker rows drawn now, and how many rows are drawn.
const drawnNotes = (s) => s.exec("return [...document.querySelectorAll('.marker-list .marker-note')].map((e) => e.textContent)");

// Scrolls the side column (which scrolls the marker list) to its end or its start until `note`
// is drawn, as a drag of its scroll bar would: rows measured on the way may move the end.
async function scrollSideUntil(s, where, note) {
  await until(
    `the marker "${note}"`,
    () =>
      s.exec(
        `const c = document.querySelector('.session-side');
         const seen = [...document.querySelectorAll('.marker-list .marker-note')].some((e) => e.textContent === arguments[0]);
         if (!seen) c.scrollTop = arguments[1] === 'end' ? c.scrollHeight : 0;
         return seen;`,
        note,
        where,
      ),
    120000,
    () => drawnNotes(s).then((n) => `${n.length} rows, from "${n[0]}" to "${n.at(-1)}"`),
  );
}

// Where the slide lane's labels stand, as shares of the lane (0 to 100).
const slideLabels = (s) =>
  s.exec(`const track = document.querySelector('.lane-slides .lane-track').getBoundingClientRect();
    return [...document.querySelectorAll('.lane-slides .lane-item')].map((e) => {
      const r = e.getBoundingClientRect();
      return { at: ((r.left + r.width / 2 - track.left) / track.width) * 100, text: e.firstChild.textContent };
    });`);

test("a session of 200,000 markers opens, its marker list scrolls end to end, and its slide changes spread along the timeline", async () => {
  const app = await App.start({
    prepare: async (home) => {
      const [session] = await invokeAll(home, [{ cmd: "create_session", args: { course: "Biology", documentPaths: [], name: "A whole term" } }]);
      writeFileSync(join(home, "Tessaverdin", "Biology", session.session_id, "events.jsonl"), markerLog(markers));
    },
  });
  try {
    const s = app.session;
    await s.sizeWindow(1280, 800);
    await s.click(".sessions .session a");
    await s.waitText("#markers-title .count", (t) => t === String(markers), 180000);
    await until("the first markers", async () => (await drawnNotes(s)).includes(noteOf(0)), 60000);
    // A screenful is drawn, not the list.
    assert.ok((await drawnNotes(s)).length < 300, "the marker list drew far more rows than it shows");
    await s.shot("big-log-1280x800");

    // The lecture's 40 slide changes stand along the whole lane, not folded into one at 0:00.
    const labels = await slideLabels(s);
    assert.ok(labels.length >= 8, `only ${labels.length} slide labels: ${JSON.stringify(labels)}`);
    assert.ok(Math.min(...labels.map((l) => l.at)) < 5 && Math.max(...labels.map((l) => l.at)) > 85, JSON.stringify(labels));

    await scrollSideUntil(s, "end", noteOf(markers - 1));
    assert.ok(!(await drawnNotes(s)).includes(noteOf(0)), "the start of the list is still drawn at its end");
    await s.shot("big-log-scrolled-to-the-end-1280x800");
    await scrollSideUntil(s, "start", noteOf(0));

    // A note typed now joins the list (the log is not read again for it).
    await s.type(".note-field", "the light reactions\uE007");
    await s.waitText("#markers-title .count", (t) => t === String(markers + 1), 60000);

    await s.sizeWindow(900, 600);
    await until("the first markers at 900x600", async () => (await drawnNotes(s)).includes(noteOf(0)), 60000);
    const small = await slideLabels(s);
    assert.ok(Math.max(...small.map((l) => l.at)) > 85, JSON.stringify(small));
    await s.shot("big-log-900x600");
    await scrollSideUntil(s, "end", noteOf(markers - 1));
    await s.shot("big-log-scrolled-to-the-end-900x600");
  } finally {
    await app.stop();
  }
});
