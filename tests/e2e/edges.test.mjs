// The rough edges a new student meets, in the real window: a session without a name, a deck
// added to an existing session, a note found by search without building anything, and a deleted
// session whose words no longer come up.
import assert from "node:assert/strict";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";

import { pickInChooser } from "./chooser.mjs";
import { invokeAll, lines } from "./fixtures.mjs";
import { makePdf } from "./pdf_fixture.mjs";
import { App, until } from "./webdriver.mjs";

const weekdays = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const months = ["January", "February", "March", "April", "May", "June", "July", "August", "September", "October", "November", "December"];

// "Tuesday 15 December 2026, 19:19" from the record's created_at, as it is written.
function titleOf(createdAt) {
  const [, y, mo, d, h, mi] = createdAt.match(/^(\d{4})-(\d{2})-(\d{2})T(\d{2}):(\d{2})/).map(Number);
  return `${weekdays[new Date(Date.UTC(y, mo - 1, d)).getUTCDay()]} ${d} ${months[mo - 1]} ${y}, ${String(h).padStart(2, "0")}:${String(mi).padStart(2, "0")}`;
}

const open = (s, meta) => s.exec("location.hash = arguments[0]; return null", `#/session/${encodeURIComponent(meta.course)}/${encodeURIComponent(meta.session_id)}`);

test("a session created without a name is titled by its date and time everywhere; its folder id only in the details line", async () => {
  let meta;
  const app = await App.start({ prepare: async (home) => ([meta] = await invokeAll(home, [{ cmd: "create_session", args: { course: "Thermodynamics", documentPaths: [], name: null } }])) });
  try {
    const s = app.session;
    const title = titleOf(meta.created_at);
    await s.waitText(".sidebar .session-name", (t) => t === title);
    await s.waitText(".sessions-table .row-title", (t) => t === title);
    assert.equal(await s.text(".sessions-table td.when"), `${meta.date} ${meta.created_at.slice(11, 16)}`);
    assert.ok(!(await s.text("body")).includes(meta.session_id), "no folder id on the home screen");
    await s.shot("edges-home-unnamed");
    await open(s, meta);
    await s.waitText("#session-title", (t) => t === title);
    await s.waitText(".topbar .current-title", (t) => t === title);
    assert.equal(await s.text(".session-details .folder-id"), meta.session_id);
    assert.equal((await s.text("body")).split(meta.session_id).length, 2, "the id is shown once");
    await s.shot("edges-session-unnamed");
  } finally {
    await app.stop();
  }
});

test("a deck added to an existing session through the file chooser is shown in the viewer at once", async () => {
  let meta;
  const app = await App.start({ prepare: async (home) => ([meta] = await invokeAll(home, [{ cmd: "create_session", args: { course: "Physics", documentPaths: [], name: "Optics" } }])) });
  try {
    const s = app.session;
    const deck = join(app.home, "week 2.pdf");
    writeFileSync(deck, makePdf([{ lines: ["Diffraction gratings"] }]));
    await open(s, meta);
    await s.waitText("#session-title", (t) => t === "Optics");
    await s.waitText(".slides", (t) => t.includes("no documents yet"));
    await s.clickButton("Add documents…");
    await pickInChooser("Documents to add to this session", deck, async () => ((await s.text(".doc-list").catch(() => null)) ?? "").includes("week 2"));
    await s.waitElement("css selector", ".slide-page[data-page='1'][data-drawn='true']", 60000);
    const dir = join(app.home, "Tessaverdin", "Physics", meta.session_id);
    const stored = JSON.parse(readFileSync(join(dir, "session.json"), "utf8"));
    assert.deepEqual(stored.documents.map((d) => [d.original_filename, d.error]), [["week 2.pdf", null]]);
    await s.shot("edges-deck-added");
  } finally {
    await app.stop();
  }
});

test("a note is found by search a moment after it was made, without building anything; a deleted session's words are not shown", async () => {
  let optics, waves;
  const app = await App.start({
    prepare: async (home) => {
      const pdf = join(home, "lenses.pdf");
      writeFileSync(pdf, makePdf([{ lines: ["Refraction at a boundary"] }]));
      [optics] = await invokeAll(home, [{ cmd: "create_session", args: { course: "Physics", documentPaths: [pdf], name: "Optics" } }]);
      [waves] = await invokeAll(home, [{ cmd: "create_session", args: { course: "Acoustics", documentPaths: [], name: "Waves" } }]);
      await invokeAll(home, [
        { cmd: "open_session", args: { course: "Acoustics", sessionId: waves.session_id } },
        { cmd: "append_event", args: { event: { t: "transcript", timestamp_ms: 1000, end_ms: 2000, text: "standing waves on a string", source: "whisper" } } },
      ]);
    },
  });
  try {
    const s = app.session;
    // The first look at search builds the index by itself.
    await s.exec("location.hash = '#/search'; return null");
    await s.waitText("[aria-label='Search index']", (t) => t.includes("Index ready: 2 sessions"), 60000);
    await s.type("#search-query", "string\uE007");
    await s.waitText(".result-count", (t) => t.startsWith("1 result for “string”"));

    // A note on the slide, made in the window.
    await open(s, optics);
    await s.waitText("#session-title", (t) => t === "Optics");
    await s.waitElement("css selector", ".slide-page[data-page='1'][data-drawn='true']", 60000);
    await s.clickButton("Add note");
    await s.click(".note-catcher");
    await s.type("#note-draft", "polarisation is on the exam");
    await s.clickButton("Save note");
    const dir = join(app.home, "Tessaverdin", "Physics", optics.session_id);
    await until("the note line", () => lines(dir).some((l) => l.t === "slide_annotation"));

    // Straight to search: found, with no build pressed.
    await s.exec("location.hash = '#/search'; return null");
    await s.waitText("#search-title", (t) => t === "Search");
    await s.exec("const q = document.querySelector('#search-query'); q.value = ''; q.dispatchEvent(new Event('input', { bubbles: true })); return null");
    await s.type("#search-query", "polarisation\uE007");
    await s.waitText(".search-results", (t) => t.includes("1 result for “polarisation”"), 60000);
    assert.match(await s.text(".hit-group[aria-labelledby='hits-note'] .hit-where"), /^Physics · Optics · lenses, slide 1/);
    await s.shot("edges-note-found");

    // Waves is deleted on the home screen; its words do not come up again.
    await s.exec("location.hash = '#/'; return null");
    await s.click("button[aria-label='Delete Waves']");
    await s.clickButton("Delete session");
    await s.waitText(".toasts", (t) => t.includes("Deleted “Waves”"));
    await s.exec("location.hash = '#/search'; return null");
    await s.exec("const q = document.querySelector('#search-query'); q.value = ''; q.dispatchEvent(new Event('input', { bubbles: true })); return null");
    await s.type("#search-query", "string\uE007");
    await s.waitText(".search-results", (t) => t.includes("Nothing found for “string”"), 60000);
    assert.ok(!(await s.text("body")).includes("session not found"));
    // And once the rebuild is through, the index no longer holds it.
    await s.waitText("[aria-label='Search index']", (t) => t.includes("Index ready: 1 session"), 60000);
    await s.shot("edges-deleted-not-found");
  } finally {
    await app.stop();
  }
});
