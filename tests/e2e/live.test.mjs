// A student's lecture in the real window: create a session, record from the fake audio input with
// pause and resume, set markers and a note, stop, and find it all again after a restart.
import assert from "node:assert/strict";
import { openSync, readSync, closeSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { lines } from "./fixtures.mjs";
import { App } from "./webdriver.mjs";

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

    await s.clickButton("Stop");
    await s.waitElement("css selector", "[role=dialog]");
    await s.shot("session-stop-confirm");
    await s.clickButton("Stop recording");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded");
    finalTimer = await s.waitText("[role=timer]", (t) => secondsOf(t) >= 3);
    assert.match(await s.text(".live-panel .ok"), new RegExp(`^Recording saved: ${finalTimer}\\.$`));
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
      assert.equal(await s.text("[role=timer]"), length);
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
