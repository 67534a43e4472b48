// A student's lecture in the real window: create a session, record from the fake audio input with
// pause and resume, set markers and a note, stop, and find it all again after a restart; then
// what a lecture must survive: a double-click, a silent microphone, a take that cannot be
// continued, a killed program, and a small window.
import assert from "node:assert/strict";
import { openSync, readSync, closeSync, readdirSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { invokeAll, lines, monoWav } from "./fixtures.mjs";
import { makePdf } from "./pdf_fixture.mjs";
import { App, until } from "./webdriver.mjs";

// A mono 16 kHz microphone delivering a tone in real time.
const microphone = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }) };

function secondsOf(text) {
  const parts = text.split(":").map(Number);
  return parts.reduce((a, b) => a * 60 + b, 0);
}

function mmss(ms) {
  const s = Math.floor(ms / 1000);
  return `${Math.floor(s / 60)}:${String(s % 60).padStart(2, "0")}`;
}

// The length that the WAV header on disk announces.
function headerMs(path) {
  const fd = openSync(path, "r");
  const b = Buffer.alloc(44);
  try {
    readSync(fd, b, 0, 44, 0);
  } finally {
    closeSync(fd);
  }
  const channels = b.readUInt16LE(22);
  const rate = b.readUInt32LE(24);
  const bits = b.readUInt16LE(34);
  return Math.floor((Math.floor(b.readUInt32LE(40) / (channels * (bits / 8))) * 1000) / rate);
}

test("record with pause and resume, mark moments, stop, and find it all after a restart", async () => {
  let app = await App.start({ env: microphone });
  let home = app.home;
  let course = "Physics";
  let sessionDir;
  let finalTimer;
  try {
    const s = app.session;
    await s.shot("home-empty");
    await s.createSession(course, "Optics");
    sessionDir = await s.sessionDir(home, course);

    await s.clickButton("Record");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");
    await s.waitText(".topbar .rec-indicator", (t) => t.startsWith("Recording"));
    await s.waitText("[role=timer]", (t) => secondsOf(t) >= 2);
    await s.press("p");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Paused");
    const pausedAt = await s.text("[role=timer]");
    await s.shot("session-paused");
    await sleep(1500);
    assert.equal(await s.text("[role=timer]"), pausedAt, "the timer stands still while paused");
    await s.press("p");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");
    await s.waitText("[role=timer]", (t) => secondsOf(t) >= secondsOf(pausedAt) + 1);

    // Two markers by key, then a note stamped with Enter.
    await s.press("m");
    await s.waitText(".markers .count", (t) => t === "1");
    await s.clickButton("Question");
    await s.press("m");
    await s.waitText(".markers .count", (t) => t === "2");
    await s.type(".note-field", "Snell's law will be on the exam\uE007");
    await s.waitText(".markers .count", (t) => t === "3");
    assert.equal(await s.exec("return document.querySelector('.note-field').value"), "");
    await s.shot("session-recording");

    await s.clickLiveControl("Stop");
    await s.waitElement("css selector", "[role=dialog]");
    await s.shot("session-stop-confirm");
    await s.clickButton("Stop recording");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded");
    // The note comes once the saved file has been measured, a moment after the state changes.
    const saved = await s.waitText(".live-panel .ok", (t) => t.startsWith("Recording saved: "));
    // The timer settles on the same length once the file's own length is read.
    finalTimer = await s.waitText("[role=timer]", (t) => saved === `Recording saved: ${t}.`);
    assert.ok(secondsOf(finalTimer) >= 3, finalTimer);
    await s.waitText(".topbar .rec-indicator", (t) => t === "Not recording");

    // The log the program wrote: the take's four kinds in order, and the three markers.
    const log = lines(sessionDir);
    assert.deepEqual(log.filter((l) => l.t.startsWith("recording_")).map((l) => l.t), ["recording_start", "recording_pause", "recording_resume", "recording_stop"]);
    const markers = log.filter((l) => l.t === "marker");
    assert.deepEqual(markers.map((m) => [m.marker, m.note]), [["📍", ""], ["❓", ""], ["❓", "Snell's law will be on the exam"]]);
    const pauseAt = log.find((l) => l.t === "recording_pause").timestamp_ms;
    assert.equal(log.find((l) => l.t === "recording_resume").timestamp_ms, pauseAt, "the timeline does not move while paused");
    for (const m of markers) assert.ok(m.timestamp_ms > pauseAt && m.timestamp_ms <= log.at(-1).timestamp_ms, JSON.stringify(m));
    assert.deepEqual(
      await s.texts(".marker-list .marker"),
      markers.map((m) => `${mmss(m.timestamp_ms)}${m.marker}${m.note || "(no note)"}`),
    );
    await s.shot("session-stopped");

    app = await app.restart({ env: microphone });
    // Everything again after a restart, from the home screen.
    {
      const s = app.session;
      const length = mmss(headerMs(join(sessionDir, "audio.wav")));
      assert.ok(secondsOf(length) - secondsOf(finalTimer) <= 1, `${length} against ${finalTimer}`);
      const row = "//tr[.//a[normalize-space()='Optics']]";
      const cell = await s.waitElement("xpath", `${row}//td[contains(@class,'audio-length')][normalize-space()='${length}']`);
      assert.ok(cell);
      assert.equal(await s.text(".sessions .session-name"), "Optics");
      await s.shot("home-after-restart");
      await s.click(".sessions .session a");
      await s.waitText("#session-title", (t) => t === "Optics");
      await s.waitText(".markers .count", (t) => t === "3");
      // The clock shows the recording's length once the session's audio has been looked at,
      // which may come after its markers.
      await s.waitText("[role=timer]", (t) => t === length);
    }
  } finally {
    await app.stop();
  }
});

test("a start without an input device shows the program's text and leaves Record usable", async () => {
  const app = await App.start({ env: { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ device: false }) } });
  try {
    const s = app.session;
    await s.createSession("Physics", "No microphone");
    await s.clickButton("Record");
    assert.equal(await s.waitText("[data-testid=record-error]", (t) => t.length > 0), "no default input device");
    await s.shot("session-start-failed");
    assert.equal(await s.exec("return document.querySelector('button.record').disabled"), false);
    assert.equal(await s.text("[data-testid=rec-state]"), "Not recorded yet");
    await s.clickButton("Record");
    await s.waitText("[data-testid=record-error]", (t) => t === "no default input device");
  } finally {
    await app.stop();
  }
});

// ---- a lecture in the real window: mis-clicks, the input level, takes, a cut take, the layout

// Clicks at the middle of an element as the mouse does, without looking again at what is there.
async function clickAt(s, css) {
  const id = await s.waitElement("css selector", css);
  await s.mouseClick({ "element-6066-11e4-a52e-4f735466cecf": id });
}

async function atSamePlace(s, point) {
  await s.mouseClickAt(point.x, point.y);
}

const middleOf = (s, css) => s.exec("const r = document.querySelector(arguments[0]).getBoundingClientRect(); return { x: r.left + r.width / 2, y: r.top + r.height / 2 };", css);
const meterValue = (s) => s.exec("const m = document.querySelector('meter[aria-label=\"Input level\"]'); return m ? m.value : null;");

test("a second click where Record was, just after it changed, leaves the take recording", async () => {
  const app = await App.start({ env: microphone });
  try {
    const s = app.session;
    await s.createSession("Physics", "Double click");
    const dir = await s.sessionDir(app.home, "Physics");
    const at = await middleOf(s, "button.record");
    await atSamePlace(s, at);
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recording", 60000);
    // The second click of a slow double-click lands after the start.
    await atSamePlace(s, at);
    await sleep(800);
    assert.equal(await s.text("[data-testid=rec-state]"), "Recording");
    assert.deepEqual(lines(dir).filter((l) => l.t.startsWith("recording_")).map((l) => l.t), ["recording_start"]);
    // A double-click on Stop asks once.
    await sleep(600);
    const stopAt = await middleOf(s, ".controls button.danger");
    await atSamePlace(s, stopAt);
    await atSamePlace(s, stopAt);
    assert.equal(await s.exec("return document.querySelectorAll('[role=dialog]').length"), 1);
    await s.shot("live-double-click");
  } finally {
    await app.stop();
  }
});

test("the input level moves with a tone, and a silent microphone is warned about", async () => {
  const tone = await App.start({ env: microphone });
  try {
    const s = tone.session;
    await s.createSession("Physics", "Tone");
    await s.clickButton("Record");
    await until("the meter to show the tone", async () => {
      const v = await meterValue(s);
      return v !== null && v > -12 && v < -3;
    }, 60000);
    await s.shot("live-level-tone");
  } finally {
    await tone.stop();
  }
  const silent = await App.start({ env: { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "silence" }) } });
  try {
    const s = silent.session;
    await s.createSession("Physics", "Muted");
    await s.clickButton("Record");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");
    assert.equal(await s.exec("return document.querySelector('.level .warning')"), null);
    await s.waitText(".level .warning", (t) => t === "No sound is reaching the microphone. Check that it is not muted.", 120000);
    assert.equal(await meterValue(s), -60);
    await s.shot("live-level-silence");
  } finally {
    await silent.stop();
  }
});

test("continuing an imported 44.1 kHz file with a 16 kHz microphone says a new take started, and the earlier take stays playable", async () => {
  const app = await App.start({
    env: microphone,
    prepare: async (home) => {
      const n = 44100 * 6;
      const data = Buffer.alloc(n * 2);
      for (let i = 0; i < n; i++) data.writeInt16LE(Math.round(8000 * Math.sin((2 * Math.PI * 330 * i) / 44100)), i * 2);
      writeFileSync(join(home, "lecture.wav"), monoWav(data, 44100));
      await invokeAll(home, [
        { cmd: "create_session", args: { course: "Physics", documentPaths: [], name: "Imported" } },
        { cmd: "import_audio", args: { sourcePath: join(home, "lecture.wav") } },
      ]);
    },
  });
  try {
    const s = app.session;
    await s.click(".sessions .session a");
    await s.waitText("#session-title", (t) => t === "Imported");
    await s.waitText("[role=timer]", (t) => t === "0:06");
    // A marker of the imported take, set before the new take begins.
    await s.waitElement("css selector", ".playback .player");
    await s.press("m");
    await s.waitText("#markers-title .count", (t) => t === "1");
    await s.clickButton("Record");
    await s.waitElement("css selector", "[role=dialog]");
    assert.match(await s.text("[role=dialog]"), /same format as this audio \(44\.1 kHz mono\)/);
    await s.shot("live-continue-question");
    await s.clickButton("Continue this recording");
    const note = await s.waitText("[data-testid=take-note]", (t) => t.length > 0);
    const dir = await s.sessionDir(app.home, "Physics");
    const kept = readdirSync(dir).filter((f) => /^audio_\d{8}_\d{6}(_\d+)?\.wav$/.test(f));
    assert.equal(kept.length, 1, JSON.stringify(readdirSync(dir)));
    assert.equal(note, `A new take started instead of continuing: the microphone records 16 kHz mono, the earlier audio is 44.1 kHz mono. The earlier 0:06 of audio is kept as ${kept[0]}, listed under Earlier takes.`);
    await s.waitText(".take-list .take-name", (t) => t === kept[0]);
    await s.waitText("[data-testid=take-length]", (t) => t === "0:06");
    // The imported take's marker went with it: the new take's list is empty.
    await s.waitText("#markers-title .count", (t) => t === "0");
    await s.waitText(".take-moments", (t) => t.includes("0:00"));
    await s.shot("live-new-take");
    await s.clickLiveControl("Stop");
    await s.clickButton("Stop recording");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded");
    // The earlier take plays in its own player, from the media server, at the first click.
    await s.clickButton(`Play ${kept[0]}`);
    await until("the earlier take to play", async () => (await s.exec("const a = document.querySelector('.take .player audio'); return a && !a.paused && a.currentTime > 0.3")) === true, 60000);
    await s.shot("live-earlier-take-playing");
  } finally {
    await app.stop();
  }
});

test("a take cut by killing the program is noticed on reopening, with how far it reached", async () => {
  let app = await App.start({ env: microphone });
  const home = app.home;
  try {
    const s = app.session;
    await s.createSession("Physics", "Cut");
    await s.clickButton("Record");
    await s.waitText("[role=timer]", (t) => secondsOf(t) >= 3);
    await app.stop({ keepHome: true }); // SIGKILL: no stop line is written
    app = await App.start({ env: microphone, home });
    const s2 = app.session;
    await s2.click(".sessions .session a");
    await s2.waitText("#session-title", (t) => t === "Cut");
    const dir = await s2.sessionDir(home, "Physics");
    const length = mmss(headerMs(join(dir, "audio.wav")));
    const text = await s2.waitText("[data-testid=interrupted]", (t) => t.length > 0);
    assert.match(text, new RegExp(`^The last recording ended without Stop at ${length} \\(the program was closed or stopped\\)\\. Everything up to then is saved\\.`));
    await s2.shot("live-interrupted");
  } finally {
    await app.stop();
  }
});

for (const [width, height] of [
  [1280, 800],
  [900, 600],
]) {
  test(`at ${width}x${height} the slide and the recording controls are on screen together while recording`, async () => {
    const app = await App.start({
      env: microphone,
      prepare: async (home) => {
        const pdf = join(home, "Optics.pdf");
        writeFileSync(pdf, makePdf([{ lines: ["Refraction and Snell's law", "Light bends at a boundary"] }, { lines: ["Total internal reflection"] }]));
        await invokeAll(home, [{ cmd: "create_session", args: { course: "Physics", documentPaths: [pdf], name: "Optics" } }]);
      },
    });
    try {
      const s = app.session;
      await s.sizeWindow(width, height);
      await s.click(".sessions .session a");
      await s.waitText("#session-title", (t) => t === "Optics");
      await s.waitElement("css selector", ".slide-page[data-drawn='true']", 60000);
      await s.clickButton("Record");
      await s.waitElement("css selector", "meter[aria-label='Input level']");
      await sleep(500);
      const r = await s.exec(`
        const box = (q) => { const e = document.querySelector(q); if (!e) return null; const r = e.getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom, width: r.width, height: r.height }; };
        const scrolled = [document.scrollingElement, ...document.querySelectorAll(".frame-main, .session-screen, .session-main, .session-side, .deck-stage")]
          .filter((e) => e && (e.scrollTop !== 0 || e.scrollLeft !== 0)).map((e) => e.className || e.tagName);
        return {
          w: innerWidth, h: innerHeight, scrolled,
          slide: box(".slide-page"), canvas: box(".slide-page canvas"),
          tools: [...document.querySelectorAll(".deck-toolbar > *")].map((e) => e.getBoundingClientRect().top),
          details: box(".session-details"), detailsLine: parseFloat(getComputedStyle(document.querySelector(".session-details")).lineHeight),
          parts: {
            pause: box(".controls button.pause"), stop: box(".controls button.danger"), timer: box("[role=timer]"),
            meter: box("meter[aria-label='Input level']"), mark: box("button.mark"), note: box(".note-field"),
          },
        };`);
      // Kept before the checks, so that a layout that fails them can be looked at.
      await s.shot(`live-layout-${width}x${height}`);
      const seen = (b) => b !== null && b.top >= 0 && b.left >= 0 && b.bottom <= r.h && b.right <= r.w;
      assert.ok(seen(r.slide), `slide ${JSON.stringify(r.slide)} in ${r.w}x${r.h}`);
      for (const [name, b] of Object.entries(r.parts)) assert.ok(seen(b), `${name} ${JSON.stringify(b)} in ${r.w}x${r.h}`);
      // In view as the page opened: nothing had to be scrolled to bring them there.
      assert.deepEqual(r.scrolled, [], "scrolled panes");
      // The slide toolbar keeps to one row, and the session's details line to one line.
      assert.ok(Math.max(...r.tools) - Math.min(...r.tools) < 4, `toolbar rows at ${JSON.stringify(r.tools)}`);
      assert.ok(r.details.height < 1.5 * r.detailsLine, `details ${r.details.height} px high, lines of ${r.detailsLine} px`);
      if (width === 1280) {
        assert.ok(r.slide.width >= 0.45 * r.w, `slide ${r.slide.width} of ${r.w}`);
        assert.ok(r.slide.top < r.h / 2, `slide top ${r.slide.top}`);
      } else {
        // The smallest window: the slide still gets the largest share of the width.
        assert.ok(r.canvas.width >= 0.45 * r.w, `slide canvas ${r.canvas.width} of ${r.w}`);
      }
      // The slide's rarely used tools open inside the window, over the slide.
      await s.clickButton("More slide tools");
      await s.waitElement("css selector", ".more-menu button");
      const menu = await s.exec("const r = document.querySelector('.more-menu').getBoundingClientRect(); return { left: r.left, top: r.top, right: r.right, bottom: r.bottom };");
      await s.shot(`live-layout-${width}x${height}-more-tools`);
      assert.ok(seen(menu), `menu ${JSON.stringify(menu)} in ${r.w}x${r.h}`);
    } finally {
      await app.stop();
    }
  });
}
