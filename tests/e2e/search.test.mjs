// Search, settings, the AI-assistant connectors and deep links in the real window, each test in
// a private home folder whose host configuration folders lie inside it.
import assert from "node:assert/strict";
import { existsSync, mkdirSync, mkdtempSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { test } from "node:test";

import { invokeAll, lines, speechLikeWav } from "./fixtures.mjs";
import { makePdf } from "./pdf_fixture.mjs";
import { App, program, runProgram, until } from "./webdriver.mjs";

// The AI hosts' configuration folders follow the home folder, whatever the caller's XDG settings.
const inHome = { XDG_CONFIG_HOME: "", XDG_DATA_HOME: "" };

// Ctrl+K as one chord.
function ctrlK(s) {
  return s.cmd("POST", "/actions", {
    actions: [
      {
        type: "key",
        id: "keyboard",
        actions: [
          { type: "keyDown", value: "\uE009" },
          { type: "keyDown", value: "k" },
          { type: "keyUp", value: "k" },
          { type: "keyUp", value: "\uE009" },
        ],
      },
    ],
  });
}

// The player's position in ms, as its scrubber shows it.
const playerAt = (s) => s.exec("const e = document.querySelector('.scrubber'); return e ? Number(e.value) : null");

// One session with a slide deck, a 12-second recording, a transcript line, a highlight and a note.
async function opticsSession(home) {
  const pdf = join(home, "lenses.pdf");
  writeFileSync(pdf, makePdf([{ lines: ["Refraction at a boundary"] }, { lines: ["Lenses and images"] }]));
  const wav = join(home, "lecture.wav");
  writeFileSync(wav, speechLikeWav(12));
  const [meta] = await invokeAll(home, [{ cmd: "create_session", args: { course: "Physics", documentPaths: [pdf], name: "Optics" } }]);
  const doc = meta.documents[0].id;
  const annotation = (id, kind, content, page, ms) => ({
    cmd: "append_event",
    args: { event: { t: "slide_annotation", annotation_id: id, document_id: doc, kind, slide_page: page, timestamp_ms: ms, geometry: { content }, style: {} } },
  });
  await invokeAll(home, [
    { cmd: "open_session", args: { course: "Physics", sessionId: meta.session_id } },
    { cmd: "import_audio", args: { sourcePath: wav } },
    { cmd: "append_event", args: { event: { t: "transcript", timestamp_ms: 7000, end_ms: 9000, text: "so refraction bends the ray", source: "whisper" } } },
    annotation("a1", "highlight", "refraction index of glass", 2, 5000),
    annotation("a2", "text", "refraction is on the exam", 2, 6000),
  ]);
  return { meta, doc };
}

test("search from Ctrl+K: the index builds itself when the screen opens, and each kind of result opens its session at its place", async () => {
  let session;
  const app = await App.start({ prepare: async (home) => (session = await opticsSession(home)), env: inHome });
  try {
    const s = app.session;
    await ctrlK(s);
    await s.waitText("#search-title", (t) => t === "Search");
    // The screen moves the focus to the query field once it has drawn, which on a loaded machine
    // can be a while after its title shows.
    await until("the query field to have the focus", () => s.exec("return document.activeElement.id === 'search-query'"));
    // A search while the first build runs never shows the program's raw text; its answer comes
    // again once the index is there.
    await s.type("#search-query", "refraction\uE007");
    await s.waitText("[aria-label='Search index']", (t) => t.includes("Index ready: 1 session"), 180000);
    assert.ok(!(await s.text("body")).includes("index not built"));
    await s.waitText(".result-count", (t) => t.startsWith("4 results for “refraction”"), 60000);
    assert.deepEqual(await s.texts(".hit-group h2"), ["Transcript 1", "Slides 1", "Highlights 1", "Notes 1"]);
    assert.deepEqual(await s.texts(".hit-group[aria-labelledby='hits-slide'] mark"), ["Refraction"]);
    assert.equal(await s.text(".hit-group[aria-labelledby='hits-note'] .hit-where"), "Physics · Optics · lenses, slide 2 · 0:06");
    await s.shot("search-results");

    const base = `#/session/Physics/${encodeURIComponent(session.meta.session_id)}`;
    // The slide viewer opens on page 1, so the note's page 2 and then the slide's page 1 are
    // each a move.
    for (const [kind, place, page] of [
      ["transcript", "?t=7000", null],
      ["note", `?doc=${session.doc}&page=2`, 2],
      ["slide", `?doc=${session.doc}&page=1`, 1],
    ]) {
      await s.exec("location.hash = '#/search'; return null");
      await s.click(`.hit-group[aria-labelledby='hits-${kind}'] a`);
      await s.waitText("#session-title", (t) => t === "Optics");
      assert.equal(await s.exec("return location.hash"), base + place);
      if (page !== null) await s.waitElement("css selector", `.slide-page[data-page='${page}'][data-drawn='true']`);
      else await until("the player at the line", async () => (await playerAt(s)) === 7000);
    }

    // Filters: notes only.
    await s.exec("location.hash = '#/search'; return null");
    await s.waitElement("css selector", ".hit-group");
    await s.click(".source-filter label:nth-of-type(1) input");
    await s.click(".source-filter label:nth-of-type(2) input");
    await s.click(".source-filter label:nth-of-type(3) input");
    await s.waitText(".result-count", (t) => t.startsWith("1 result"));
    assert.deepEqual(await s.texts(".hit-group h2"), ["Notes 1"]);
  } finally {
    await app.stop();
  }
});

// A mono 16 kHz microphone delivering a tone in real time.
const microphone = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }) };

// Sends `q` with the screen's form and waits for the answer that names it (results or none).
async function searchFor(s, q) {
  await s.waitElement("css selector", "#search-query");
  await s.exec(
    `const input = document.getElementById("search-query");
    input.value = arguments[0];
    input.dispatchEvent(new Event("input", { bubbles: true }));
    document.querySelector("form[role=search]").requestSubmit();
    return null;`,
    q,
  );
  await until(`the answer for ${q}`, () =>
    s.exec(
      `const out = document.querySelector(".search-results");
      if (out.querySelector(".loading") !== null) return false;
      const el = out.querySelector(".result-count, .state");
      return el !== null && el.textContent.includes("“" + arguments[0] + "”");`,
      q,
    ),
  );
}

// The note hits of a session, by what they come from: typed with a marker, or from the index.
const noteHitsOf = (s, where) =>
  s.exec(
    `const hits = [...document.querySelectorAll(".search-results a[data-source=note]")].filter((a) => a.querySelector(".hit-where").textContent.startsWith(arguments[0]));
    return { typed: hits.some((a) => a.hasAttribute("data-typed")), indexed: hits.some((a) => !a.hasAttribute("data-typed")) };`,
    where,
  );

test("a note typed while recording is found by search at once, its result plays from the note's moment, and typed notes match as the index's notes do", async () => {
  // The same words as a slide note (indexed) and as a typed note (not), in one session.
  const words = `RuBisCO fixes carbon in the Calvin cycle alpha ${"z".repeat(45)} beta; Photosynthèse exam on Friday`;
  const app = await App.start({
    env: { ...inHome, ...microphone },
    prepare: async (home) => {
      const pdf = join(home, "cells.pdf");
      writeFileSync(pdf, makePdf([{ lines: ["The chloroplast"] }]));
      const [meta] = await invokeAll(home, [{ cmd: "create_session", args: { course: "Biology", documentPaths: [pdf], name: "Cells" } }]);
      await invokeAll(home, [
        { cmd: "open_session", args: { course: "Biology", sessionId: meta.session_id } },
        {
          cmd: "append_event",
          args: {
            event: {
              t: "slide_annotation",
              annotation_id: "n1",
              document_id: meta.documents[0].id,
              kind: "text",
              slide_page: 1,
              timestamp_ms: 1000,
              geometry: { content: words },
              style: {},
            },
          },
        },
        { cmd: "append_event", args: { event: { t: "marker", timestamp_ms: 2000, marker: "⭐", note: words } } },
        { cmd: "build_search_index", args: {} },
      ]);
    },
  });
  try {
    const s = app.session;
    await s.createSession("Physics", "Optics live");
    const dir = await s.sessionDir(app.home, "Physics");
    await s.clickButton("Record");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");
    await s.waitText("[role=timer]", (t) => t !== "0:00" && t !== "0:01");
    await s.type(".note-field", "Snell's law bends the ray at the boundary\uE007");
    await s.waitText(".markers .count", (t) => t === "1");

    // While the take runs: the index is behind (it is rebuilt after Stop), the note is found.
    await ctrlK(s);
    await s.waitText("#search-title", (t) => t === "Search");
    await searchFor(s, "snell");
    assert.deepEqual(await s.texts(".hit-group[aria-labelledby='hits-note'] a[data-typed] .hit-text"), ["📍 Snell's law bends the ray at the boundary"]);
    assert.match(await s.text(".hit-group[aria-labelledby='hits-note'] a[data-typed] .hit-where"), /^Physics · Optics live · 0:0\d$/);
    await s.shot("search-typed-note-1280x800");
    await s.sizeWindow(900, 600);
    await s.shot("search-typed-note-900x600");
    await s.sizeWindow(1280, 800);

    await s.exec("history.back(); return null");
    await s.waitText("#session-title", (t) => t === "Optics live");
    await s.clickLiveControl("Stop");
    await s.clickButton("Stop recording");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded");
    const at = lines(dir).find((l) => l.t === "marker").timestamp_ms;
    assert.ok(at >= 1000, `${at}`);

    await s.exec("location.hash = '#/search'; return null");
    await searchFor(s, "snell");
    await s.click(".hit-group[aria-labelledby='hits-note'] a[data-typed]");
    await s.waitText("#session-title", (t) => t === "Optics live");
    assert.equal(await s.exec("return location.hash"), `#/session/Physics/${encodeURIComponent(dir.split("/").pop())}?t=${at}`);
    await until("the player at the note's moment", async () => Math.abs((await playerAt(s)) - at) <= 50);

    // The same query finds the typed note exactly when it finds the indexed one.
    await s.exec("location.hash = '#/search'; return null");
    await s.waitText("[aria-label='Search index']", (t) => t.includes("Index ready: 2 sessions"), 180000);
    for (const [q, found] of [
      ["rubisco", true],
      ['"calvin cycle"', true],
      ['"cycle calvin"', false],
      ["calvin_cycle", true],
      ["carbon-cycle", false],
      ['"alpha beta"', true],
      ["PHOTOSYNTHÈSE", true],
      ["photosynth", false],
      ["exam -friday", false],
      ["exam AND NOT monday", true],
      ["(monday OR friday) AND exam", true],
      ["+friday +monday", false],
      ["course:Biology exam", true],
      ["course:biology exam", false],
      ["source:note calvin", true],
      ["source:transcript calvin", false],
    ]) {
      await searchFor(s, q);
      assert.deepEqual(await noteHitsOf(s, "Biology · Cells"), { typed: found, indexed: found }, q);
    }
  } finally {
    await app.stop();
  }
});

test("connectors: a host file is written that starts the real server; a host file that is not JSON is refused and left as it was", async () => {
  const broken = '{ "mcpServers": { "other": ';
  let home;
  const app = await App.start({
    prepare: (h) => {
      home = h;
      mkdirSync(join(h, ".cursor"));
      writeFileSync(join(h, ".cursor", "mcp.json"), broken);
    },
    env: inHome,
  });
  try {
    const s = app.session;
    await s.exec("location.hash = '#/settings'; return null");
    await s.waitText("[data-host=claude_desktop]", (t) => t.includes("Not found on this computer"));
    await s.shot("settings-connectors");
    await s.click("[data-host=claude_desktop] button");
    const claude = join(home, ".config", "Claude", "claude_desktop_config.json");
    await s.waitText("[data-host=claude_desktop] [role=status]", (t) => t === `Written to ${claude}. Restart Claude Desktop to use it.`);
    await s.waitText("[data-host=claude_desktop] .host-state", (t) => t === "Connected");
    const entry = JSON.parse(readFileSync(claude, "utf8")).mcpServers.tessaverdin;
    assert.deepEqual(entry.args, []);
    assert.equal(realpathSync(entry.command), realpathSync(join(dirname(program), "..", "mcp", "tessaverdin-mcp")));

    await s.click("[data-host=cursor] button");
    const refusal = await s.waitText("[data-host=cursor] [role=alert]", (t) => t.length > 0);
    assert.match(refusal, /^Could not connect Cursor: invalid JSON in .*mcp\.json: .* The file was left as it is/);
    assert.equal(readFileSync(join(home, ".cursor", "mcp.json"), "utf8"), broken);
    await s.shot("settings-connector-refused");

    // Disconnecting takes the entry out again.
    await s.clickButton("Disconnect");
    await s.waitText("[data-host=claude_desktop] .host-state", (t) => t !== "Connected");
    assert.deepEqual(JSON.parse(readFileSync(claude, "utf8")).mcpServers, {});
  } finally {
    await app.stop();
  }
});

test("settings: the transcription choice is stored, and the data folder and document helpers are shown", async () => {
  const app = await App.start({ env: inHome });
  try {
    const s = app.session;
    await s.exec("location.hash = '#/settings'; return null");
    await s.waitText("[data-testid=settings-root]", (t) => t === join(app.home, "Tessaverdin"));
    await s.click("input[name=provider][value=deepgram]");
    await until("the setting on disk", () => {
      const f = join(app.home, "Tessaverdin", ".config.json");
      return existsSync(f) && JSON.parse(readFileSync(f, "utf8")).provider === "deepgram";
    });
    const office = await s.waitText("[data-testid=libreoffice]", (t) => !t.includes("Looking"));
    const soffice = ["/usr/bin/soffice", "/usr/lib/libreoffice/program/soffice"].some((p) => existsSync(p));
    assert.match(office, soffice ? /Installed/ : /Not found/);
    assert.match(await s.waitText("[data-testid=xfa]", (t) => !t.includes("Looking")), /Not available/);
    assert.match(await s.waitText("[data-testid=app-version]", (t) => t.length > 0), /^\d+\.\d+\.\d+/);
    await s.shot("settings");
  } finally {
    await app.stop();
  }
});

test("a link given to a second launch opens the session it names; a link to a session the program lacks is ignored with a notice", async () => {
  // The first launch's own link opens its session once the lists are in.
  const home = mkdtempSync(join(tmpdir(), "tv-e2e-"));
  const session = await opticsSession(home);
  const first = `tessaverdin://session/Physics/${encodeURIComponent(session.meta.session_id)}?doc=${session.doc}&page=2`;
  const app = await App.start({ home, env: inHome, args: [first] });
  try {
    const s = app.session;
    const id = session.meta.session_id;
    await s.waitText("#session-title", (t) => t === "Optics");
    assert.equal(await s.exec("return location.hash"), `#/session/Physics/${encodeURIComponent(id)}?doc=${session.doc}&page=2`);
    await s.waitElement("css selector", ".slide-page[data-page='2'][data-drawn='true']");
    await s.exec("location.hash = '#/'; return null");
    const missing = await runProgram(["tessaverdin://session/Physics/No_such_session"], app.env);
    assert.equal(missing.code, 0, missing.stderr);
    await s.waitText(".toasts", (t) => t.includes("Ignored a link to a session of “Physics” that is not in your data: No_such_session"));
    assert.equal(await s.exec("return location.hash"), "#/");
    await s.shot("deep-link-ignored");

    const link = `tessaverdin://session/Physics/${encodeURIComponent(id)}?t=4000`;
    const second = await runProgram([link], app.env);
    assert.equal(second.code, 0, second.stderr);
    await s.waitText("#session-title", (t) => t === "Optics");
    assert.equal(await s.exec("return location.hash"), `#/session/Physics/${encodeURIComponent(id)}?t=4000`);
    await until("the player at the link's time", async () => (await playerAt(s)) === 4000);
  } finally {
    await app.stop();
  }
});

