// Reviewing a lecture in the real window: a short recording imported into a session, transcribed
// locally with a generated model (progress bar to the end, lines appearing), played and followed
// in the transcript, a transcription stopped half-way, the session exported; and the models
// screen downloading from a loopback model repository, including a refused download.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync, readFileSync, statSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { invokeAll, lines, monoWav } from "./fixtures.mjs";
import { App, until } from "./webdriver.mjs";

const testProgram = process.env.TV_TEST_PROGRAM;
const modelGen = process.env.TV_MODEL_GEN;

// 16 kHz mono 16-bit PCM: a tone that swells and fades every second, so the waveform has a shape.
function wav(seconds) {
  const rate = 16000;
  const n = rate * seconds;
  const data = Buffer.alloc(n * 2);
  for (let i = 0; i < n; i++) {
    const swell = 0.15 + 0.85 * Math.abs(Math.sin((Math.PI * i) / rate / 2));
    data.writeInt16LE(Math.round(12000 * swell * Math.sin((2 * Math.PI * 220 * i) / rate)), i * 2);
  }
  return monoWav(data, rate);
}

// A home with a generated speech model and a session whose recording is an imported WAV, plus
// the slide changes and a marker a lecture leaves in its log.
async function lectureHome(home, seconds, { events = [] } = {}) {
  const models = join(home, "Tessaverdin", ".models");
  mkdirSync(models, { recursive: true });
  execFileSync(modelGen, [join(models, "ggml-base.en.bin"), "--favour", "1000"]);
  const source = join(home, "lecture.wav");
  writeFileSync(source, wav(seconds));
  await invokeAll(home, [
    { cmd: "create_session", args: { course: "Physics", documentPaths: [], name: "Optics" } },
    { cmd: "import_audio", args: { sourcePath: source } },
    ...events.map((event) => ({ cmd: "append_event", args: { event } })),
  ]);
}

async function openOptics(s) {
  await s.click(".sessions .session a");
  await s.waitText("#session-title", (t) => t === "Optics");
  await s.waitElement("xpath", "//button[@aria-label='Play']");
}

// The player's position in seconds, as the scrubber shows it.
const audioTime = (s) => s.exec("return Number(document.querySelector('.scrubber').value) / 1000");
// What the player and its element say, for a wait that fails.
const playerState = (s) =>
  s.exec(`const a = document.querySelector('.player audio');
    const b = document.querySelector('.player .play');
    return JSON.stringify({ paused: a.paused, time: a.currentTime, ready: a.readyState, network: a.networkState, error: a.error && a.error.code,
      button: b && b.getAttribute('aria-label'), state: document.querySelector('.player').dataset.state,
      focus: document.activeElement && document.activeElement.outerHTML.slice(0, 120),
      alert: [...document.querySelectorAll('.player [role=alert], .player .error')].map((e) => e.textContent).join(' | ') });`);
const transcriptLines = (s) => s.texts(".transcript-lines .line-text");

test("a lecture is transcribed locally with visible progress, then played and read in step, and exported", async () => {
  const app = await App.start({
    prepare: (home) =>
      lectureHome(home, 20, {
        events: [
          { t: "slide_change", timestamp_ms: 0, slide_page: 1 },
          { t: "slide_change", timestamp_ms: 8000, slide_page: 2 },
          { t: "marker", timestamp_ms: 12000, marker: "⭐", note: "on the exam" },
        ],
      }),
  });
  try {
    const s = app.session;
    await openOptics(s);
    await s.waitText("[data-testid=model-in-use]", (t) => t === "Uses ggml-base.en.bin");
    await s.waitElement("css selector", ".waveform[data-state=ready]");
    await s.shot("review-before-transcription");

    // Progress events are recorded as the page receives them, to see the bar go through them.
    await s.exec(`
      window.__progress = [];
      window.addEventListener("message", (e) => {
        const d = e.data;
        if (e.source === window && d && d.__tv === "event" && d.event === "whisper-transcribe-progress") window.__progress.push(d.payload);
      });
      return null;
    `);
    await s.clickButton("Start transcription");
    await s.waitElement("css selector", "[role=progressbar][aria-label='Transcription progress']", 60000);
    await s.shot("review-transcribing");
    const outcome = await s.waitText("[data-testid=transcription-outcome]", (t) => t.startsWith("Transcription finished"), 300000);
    const progress = await s.exec("return window.__progress");
    assert.deepEqual(progress.at(-1), { current_ms: 20000, done: true, total_ms: 20000 });
    const shown = await transcriptLines(s);
    assert.ok(shown.length > 0, "transcript lines appear");
    assert.match(outcome, new RegExp(`^Transcription finished: ${shown.length} lines? in the transcript\\.$`));
    const log = lines(await s.sessionDir(app.home, "Physics"))
      .filter((e) => e.t === "transcript")
      .sort((a, b) => a.timestamp_ms - b.timestamp_ms);
    assert.deepEqual(shown, log.map((e) => e.text));
    await s.shot("review-transcribed");

    // Choosing a line moves the player to its start; the line is the one being played. (The
    // player is first moved past it with the arrow keys, so the move back is seen.)
    const pick = log.length - 1;
    await s.press("\uE014", "\uE014", "\uE014");
    await until("the player moved on", async () => (await audioTime(s)) >= 15);
    await s.click(`.transcript-lines li[data-index="${pick}"] button`);
    await until("the player at the line", async () => Math.abs((await audioTime(s)) * 1000 - log[pick].timestamp_ms) < 300);
    if (log[pick].end_ms > log[pick].timestamp_ms) await s.waitText(".line[aria-current=true] .line-text", (t) => t === log[pick].text);

    // Play, and the position moves on; Space pauses.
    await s.press("\uE00D");
    await until("playback to move", async () => (await audioTime(s)) * 1000 > log[pick].timestamp_ms + 600, 90000, () => playerState(s));
    await s.press("\uE00D");
    await s.waitElement("xpath", "//button[@aria-label='Play']");
    await s.shot("review-playing");

    // A click on the marker in its lane seeks there.
    await s.click(".lane-markers .lane-item");
    await until("the player at the marker", async () => Math.abs((await audioTime(s)) - 12) < 0.3);
    await s.waitText("[data-testid=player-time]", (t) => t === "0:12 / 0:20");

    // Export: the Markdown file is written and previewed.
    await s.clickButton("Export Markdown");
    const path = await s.waitText("[data-testid=export-path]", (t) => t.endsWith("export.md"));
    assert.ok(existsSync(path));
    await s.waitElement("css selector", ".md-preview h3");
    const meta = JSON.parse(readFileSync(join(await s.sessionDir(app.home, "Physics"), "session.json"), "utf8"));
    assert.equal(await s.text(".md-preview h3"), `Physics — ${meta.date}`);
    assert.deepEqual(await s.texts(".md-preview h4"), ["Slide 1", "Slide 2"]);
    await s.exec("document.querySelector('.md-preview').scrollIntoView({ block: 'center' }); return null;");
    await s.shot("review-exported");
  } finally {
    await app.stop();
  }
});

test("a long transcription shows how far it is, still does after the student looked elsewhere, and stops when asked, keeping its lines", async () => {
  // Four pieces of 30 s: a stop soon after the first is seen ends the job before the last.
  const app = await App.start({ prepare: (home) => lectureHome(home, 120) });
  try {
    const s = app.session;
    await openOptics(s);
    await s.clickButton("Start transcription");
    await s.waitText(".progress-text", (t) => /^0:30 of 2:00 transcribed · (about .* left|a few seconds left)$/.test(t), 300000);
    await s.shot("review-transcription-progress");
    // Away to the models screen and back: the job runs on and its bar is there again.
    await s.click(".topnav a[href='#/models']");
    await s.waitElement("css selector", "[data-model='ggml-tiny.en.bin']");
    await s.click(".sessions .session a");
    await s.waitText(".progress-text", (t) => /^(0:30|1:00|1:30) of 2:00 transcribed/.test(t), 60000);
    await s.clickButton("Stop transcription");
    await s.shot("review-transcription-stopping");
    const stopped = await s.waitText("[data-testid=transcription-outcome]", (t) => t.startsWith("Stopped"), 300000);
    // The piece under way is given up, so the job stops where it last reported (or one piece on,
    // when that piece ended before the stop arrived).
    assert.match(stopped, /^Stopped at (0:30|1:00|1:30) of 2:00\. The lines written so far are kept\.$/);
    await s.waitElement("xpath", "//button[normalize-space()='Start transcription']");
    assert.ok((await transcriptLines(s)).length > 0);
  } finally {
    await app.stop();
  }
});

// A model repository on the loopback interface: tiny.en comes slowly in pieces with its length,
// its last piece only once the test calls release(); base.en is refused.
async function modelRepository() {
  const body = Buffer.alloc(3 * 1024 * 1024, 7);
  const piece = 128 * 1024;
  let release;
  const released = new Promise((resolve) => (release = resolve));
  const server = createServer(async (req, res) => {
    if (req.url === "/resolve/main/ggml-tiny.en.bin") {
      res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/octet-stream" });
      for (let at = 0; at < body.length; at += piece) {
        // The download is still under way, however loaded the machine, while the test leaves the
        // screen and comes back.
        if (at + piece >= body.length) await released;
        res.write(body.subarray(at, at + piece));
        await sleep(330);
      }
      res.end();
    } else {
      res.writeHead(403, { "Content-Type": "text/plain" });
      res.end("denied");
    }
  });
  await new Promise((resolve) => server.listen(0, "127.0.0.1", resolve));
  return { server, url: `http://127.0.0.1:${server.address().port}`, size: body.length, release };
}

test("models download from the repository with progress, a refused download shows its text, and delete asks first", async () => {
  const repo = await modelRepository();
  const app = await App.start({ program: testProgram, env: { TV_E2E_MODEL_REPOSITORY: repo.url } });
  try {
    const s = app.session;
    await s.click(".topnav a[href='#/models']");
    await s.waitElement("css selector", "[data-model='ggml-tiny.en.bin'] button");
    await s.shot("models-empty");

    await s.click("[data-model='ggml-tiny.en.bin'] button");
    const bar = "[data-model='ggml-tiny.en.bin'] [role=progressbar]";
    await until("the bar to fill part-way", async () => {
      const v = Number(await s.exec("const e = document.querySelector(arguments[0]); return e ? e.getAttribute('aria-valuenow') : null;", bar));
      return v > 0 && v < 100;
    });
    await s.shot("models-downloading");
    // Leaving the screen and coming back shows the same download, further on.
    await s.click(".topnav a[href='#/']");
    await s.waitElement("css selector", "#new-course");
    await s.click(".topnav a[href='#/models']");
    await s.waitElement("css selector", bar);
    repo.release();
    await s.waitText("[data-model='ggml-tiny.en.bin'] .badge", (t) => t === "Downloaded", 60000);
    const file = join(app.home, "Tessaverdin", ".models", "ggml-tiny.en.bin");
    assert.equal(statSync(file).size, repo.size);

    await s.click("[data-model='ggml-base.en.bin'] button");
    const refused = await s.waitText("[data-model='ggml-base.en.bin'] [data-testid=download-error]", (t) => t.length > 0);
    assert.match(refused, /^The download failed: HTTP request: .*403/);
    assert.equal(await s.text("[data-model='ggml-base.en.bin'] button"), "Try again");
    await s.shot("models-refused");

    await s.clickButton("Delete");
    await s.waitElement("css selector", "[role=dialog]");
    await s.shot("models-delete-confirm");
    await s.clickButton("Delete model");
    await until("the model to be gone", async () => !existsSync(file));
    await s.waitText("[data-model='ggml-tiny.en.bin'] button", (t) => t === "Download");
  } finally {
    await app.stop();
    repo.release();
    repo.server.close();
  }
});
