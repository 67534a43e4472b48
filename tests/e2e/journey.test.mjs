// A student's whole day in the real window: a session with a two-page deck (a text slide and a
// picture slide), a recording with a pause, a marker with a note, a slide change, a highlight and
// a note on the slides, an imported lecture recording transcribed on this computer with a
// generated model, the picture slide's text recognised, the search index built and each kind of
// result opened at its place, the Markdown export, and an AI host's connector that starts the real
// tessaverdin-mcp, which then lists the session. A screenshot of every step goes to the build's
// e2e-shots/journey folder (or TV_E2E_SHOTS), so a failure can be looked at.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { mkdirSync, readFileSync, realpathSync, writeFileSync } from "node:fs";
import { dirname, join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { Client } from "../mcp/node_modules/@modelcontextprotocol/sdk/dist/esm/client/index.js";
import { StdioClientTransport } from "../mcp/node_modules/@modelcontextprotocol/sdk/dist/esm/client/stdio.js";
import { pickInChooser } from "./chooser.mjs";
import { lines, speechLikeWav } from "./fixtures.mjs";
import { makePdf, rasterise } from "./pdf_fixture.mjs";
import { App, program, until } from "./webdriver.mjs";

const microphone = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }) };
// The AI hosts' configuration folders follow the private home folder.
const inHome = { XDG_CONFIG_HOME: "", XDG_DATA_HOME: "" };
const modelGen = process.env.TV_MODEL_GEN ?? join(dirname(program), "..", "..", "bench", "transcription", "tv_ggml_model_gen");
const shotDir = process.env.TV_E2E_SHOTS ?? join(dirname(program), "..", "..", "e2e-shots", "journey");

function secondsOf(text) {
  return text.split(":").map(Number).reduce((a, b) => a * 60 + b, 0);
}

// Ctrl+K as one chord.
function ctrlK(s) {
  const keys = [
    { type: "keyDown", value: "\uE009" },
    { type: "keyDown", value: "k" },
    { type: "keyUp", value: "k" },
    { type: "keyUp", value: "\uE009" },
  ];
  return s.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions: keys }] });
}

test("a student's day, from a new session to an AI host that reads it", async () => {
  const lectures = (home) => join(home, "Lectures");
  const app = await App.start({
    env: { ...microphone, ...inHome },
    prepare: (home) => {
      mkdirSync(lectures(home));
      writeFileSync(
        join(lectures(home), "Optics.pdf"),
        makePdf([{ lines: ["Refraction and Snell's law", "Light bends at a boundary"] }, { image: rasterise(["Birefringence", "in calcite"]) }]),
      );
      writeFileSync(join(lectures(home), "lecture.wav"), speechLikeWav(12));
      // A speech model generated for the test (real loader, real inference, random weights
      // steered to one word), where the program looks for downloaded models.
      mkdirSync(join(home, "Tessaverdin", ".models"), { recursive: true });
      execFileSync(modelGen, [join(home, "Tessaverdin", ".models", "ggml-base.en.bin"), "--favour", "1000"]);
    },
  });
  const home = app.home;
  const s = app.session;
  mkdirSync(shotDir, { recursive: true });
  let step = 0;
  // `near`: an element to bring into view first.
  const shot = async (name, near) => {
    if (near) await s.exec("document.querySelector(arguments[0])?.scrollIntoView({ block: 'center' }); return null", near);
    writeFileSync(join(shotDir, `${String(++step).padStart(2, "0")}-${name}.png`), await s.screenshot());
  };
  let client;
  try {
    // 1. A new session of a course, with the deck picked in the file chooser.
    await s.type("#new-course", "Physics");
    await s.type("#new-name", "Optics");
    await s.clickButton("Add documents…");
    const pdf = join(lectures(home), "Optics.pdf");
    await pickInChooser("Documents for the new session", pdf, () => s.exec("const l = document.querySelector(\"[aria-label='Documents to import']\"); return l && l.textContent.includes('Optics.pdf');"));
    await shot("new-session");
    await s.clickButton("Create session");
    await s.waitText("#session-title", (t) => t === "Optics");
    const sessionId = await s.exec("return decodeURIComponent(location.hash.split('/')[3].split('?')[0])");
    const dir = join(home, "Tessaverdin", "Physics", sessionId);
    const meta = JSON.parse(readFileSync(join(dir, "session.json"), "utf8"));
    const doc = meta.documents[0].id;
    await s.waitElement("css selector", ".slide-page[data-page='1'][data-drawn='true']", 60000);
    await shot("session-created");

    // 2.-5. Record with one pause; during the take a marker with a note, the second slide, and a
    // highlight and a note on the first.
    await s.clickButton("Record");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");
    await s.waitText("[role=timer]", (t) => secondsOf(t) >= 3);
    await s.exec("document.activeElement && document.activeElement.blur()");
    await s.press("p");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Paused");
    await shot("recording-paused");
    await sleep(1500);
    await s.press("p");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");
    await s.type(".note-field", "Snell's law will be on the exam\uE007");
    await s.waitText(".markers .count", (t) => t === "1");
    await s.exec("document.activeElement && document.activeElement.blur()");
    await s.press("\uE00F"); // PageDown
    await s.waitElement("css selector", ".slide-page[data-page='2'][data-drawn='true']");
    await until("the slide change line", () => lines(dir).some((l) => l.t === "slide_change" && l.slide_page === 2));
    await shot("recording-slide-2");
    await s.press("\uE00E"); // PageUp
    await s.waitElement("css selector", ".slide-page[data-page='1'][data-drawn='true']");
    await s.exec(`
      const span = [...document.querySelectorAll(".textLayer span")].find((e) => e.textContent.includes("Snell"));
      const r = document.createRange();
      r.selectNodeContents(span);
      getSelection().removeAllRanges();
      getSelection().addRange(r);
    `);
    await s.clickButton("Highlight in yellow");
    await s.waitElement("css selector", ".annot-highlight");
    await s.clickButton("Add note");
    await s.click(".note-catcher");
    await s.type("#note-draft", "Prisms split white light");
    await s.clickButton("Save note");
    await s.waitElement("css selector", ".annot-note");
    await shot("recording-annotated");
    await s.waitText("[role=timer]", (t) => secondsOf(t) >= 10, 60000);

    // 6. Stop.
    await s.clickButton("Stop");
    await s.clickButton("Stop recording");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded");
    await shot("recording-stopped");
    const log = lines(dir);
    assert.deepEqual(log.filter((l) => l.t.startsWith("recording_")).map((l) => l.t), ["recording_start", "recording_pause", "recording_resume", "recording_stop"]);
    assert.ok(log.at(-1).timestamp_ms >= 10000, `a take of ${log.at(-1).timestamp_ms} ms`);
    assert.deepEqual(log.filter((l) => l.t === "marker").map((l) => l.note), ["Snell's law will be on the exam"]);
    const annotations = log.filter((l) => l.t === "slide_annotation");
    assert.deepEqual(annotations.map((a) => [a.kind, a.slide_page, a.geometry.content]), [
      ["highlight", 1, "Refraction and Snell's law"],
      ["text", 1, "Prisms split white light"],
    ]);

    // 7. The lecture's own recording, imported; the take is kept beside it.
    await s.clickButton("Import audio file…");
    const wav = join(lectures(home), "lecture.wav");
    await pickInChooser("Audio file for this session", wav, () => s.exec("const e = document.querySelector('.live-panel .ok'); return e && e.textContent.startsWith('Imported') ? e.textContent : null;"));
    assert.match(await s.text(".live-panel .ok"), /^Imported 0:12 of audio\. The earlier recording is kept as audio_\d{8}_\d{6}\.wav\.$/);
    await shot("audio-imported");

    // 8. Transcribed on this computer.
    await s.waitText("[data-testid=model-in-use]", (t) => t.includes("base.en"));
    await s.clickButton("Start transcription");
    await s.waitText("[data-testid=transcription-outcome]", (t) => t.startsWith("Transcription finished"), 480000);
    const transcript = lines(dir).filter((l) => l.t === "transcript");
    assert.ok(transcript.length > 0 && transcript.every((l) => l.source === "whisper" && l.text.trim() !== ""), JSON.stringify(transcript));
    await shot("transcribed", "[data-testid=transcription-outcome]");

    // The picture slide's words, recognised in the window.
    await s.click(".thumb[aria-label='Slide 2']");
    await s.waitElement("css selector", ".slide-page[data-page='2'][data-drawn='true']");
    await s.clickButton("Recognise text");
    await s.waitText(".slide-text .recognised", (t) => /birefringence/i.test(t), 360000);
    await shot("slide-recognised");

    // 9. The search index, rebuilt by the window itself after the transcription and the
    // recognised slide: nothing to press.
    await ctrlK(s);
    await s.waitText("#search-title", (t) => t === "Search");
    await s.waitText("[aria-label='Search index']", (t) => t.includes("Index ready: 1 session"), 180000);
    await shot("index-built");

    // 10. Each kind of result opens the session on its slide. Before each, the viewer is left on
    // the other page, so the result has to move it.
    const session = `#/session/Physics/${encodeURIComponent(sessionId)}`;
    for (const [query, kind, page] of [
      ["birefringence", "slide", 2],
      ["snell", "highlight", 1],
      ["prisms", "note", 1],
      ["boundary", "slide", 1],
    ]) {
      await s.exec("location.hash = '#/search'; return null");
      await s.waitElement("css selector", "#search-query");
      await s.exec("const q = document.getElementById('search-query'); q.value = ''; q.dispatchEvent(new Event('input', { bubbles: true })); q.focus(); return null");
      await s.type("#search-query", `${query}\uE007`);
      await s.waitText(".result-count", (t) => t.includes(`“${query}”`));
      await shot(`search-${query}`);
      await s.click(`.hit-group[aria-labelledby='hits-${kind}'] a`);
      await s.waitText("#session-title", (t) => t === "Optics");
      assert.equal(await s.exec("return location.hash"), `${session}?doc=${doc}&page=${page}`);
      await s.waitElement("css selector", `.slide-page[data-page='${page}'][data-drawn='true']`);
      await s.exec("document.activeElement && document.activeElement.blur()");
      await s.press(page === 1 ? "\uE00F" : "\uE00E");
      await s.waitElement("css selector", `.slide-page[data-page='${3 - page}'][data-drawn='true']`);
    }

    // 11. The Markdown export: the slide sections, the marker with its note, the transcript.
    await s.clickButton("Export Markdown");
    const mdPath = await s.waitText("[data-testid=export-path]", (t) => t.endsWith("export.md"));
    const md = readFileSync(mdPath, "utf8");
    assert.match(md, /^# Physics — \d{4}-\d{2}-\d{2}\n/);
    assert.match(md, /\n## Slide 2\n/);
    assert.match(md, /\n- \S+ _\d+:\d\d_ \*\*Note:\*\* Snell's law will be on the exam\n/u);
    assert.ok(md.includes(`> ${transcript[0].text.trim()}\n`), md);
    await shot("exported", "[data-testid=export-path]");

    // 12. The connector for Claude Desktop starts the real server, which lists the session.
    await s.exec("location.hash = '#/settings'; return null");
    await s.click("[data-host=claude_desktop] button");
    await s.waitText("[data-host=claude_desktop] .host-state", (t) => t === "Connected");
    await shot("connector-installed", "[data-host=claude_desktop]");
    const hostFile = join(home, ".config", "Claude", "claude_desktop_config.json");
    const entry = JSON.parse(readFileSync(hostFile, "utf8")).mcpServers.tessaverdin;
    assert.equal(realpathSync(entry.command), realpathSync(join(dirname(program), "..", "mcp", "tessaverdin-mcp")));
    client = new Client({ name: "journey", version: "1" });
    await client.connect(new StdioClientTransport({ command: entry.command, args: entry.args, env: { HOME: home }, stderr: "pipe" }));
    const listed = await client.callTool({ name: "list_sessions", arguments: { course: "Physics" } });
    assert.deepEqual(JSON.parse(listed.content[0].text).map((x) => x.session_id), [sessionId]);
  } catch (e) {
    await shot("failure").catch(() => {});
    throw e;
  } finally {
    await client?.close().catch(() => {});
    await app.stop();
  }
});
