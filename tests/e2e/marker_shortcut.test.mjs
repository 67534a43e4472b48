// The "marker from anywhere" shortcut in the real program: turned on in Settings, pressed while
// another program's window has the keyboard, and still on after a restart.
import assert from "node:assert/strict";
import { test } from "node:test";

import { lines } from "./fixtures.mjs";
import { App, until } from "./webdriver.mjs";
import { otherWindow, xdotool } from "./chooser.mjs";

const microphone = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }) };

const markerLines = (dir) => lines(dir).filter((l) => l.t === "marker");

async function openSettings(s) {
  await s.click(".topnav a[href='#/settings']");
  return s.waitElement("css selector", "input[role=switch]");
}

// Records until the timer is past `seconds`, presses the keys while another window has the
// keyboard, and waits for the marker line; then stops the take.
async function markFromElsewhere(app, dir, count) {
  const s = app.session;
  await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");
  await s.waitText("[role=timer]", (t) => t !== "0:00");
  const other = await otherWindow();
  try {
    assert.equal(await xdotool("getwindowfocus"), other.id, "another program's window has the keyboard");
    await xdotool("keydown", "ctrl+alt+m");
    await xdotool("keyup", "ctrl+alt+m");
    await until("the marker line", () => markerLines(dir).length === count);
  } finally {
    other.close();
  }
  await s.waitText(".markers .count", (t) => t === String(count));
  await s.clickLiveControl("Stop");
  await s.clickButton("Stop recording");
  await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded");
}

test("the shortcut turned on in Settings marks the running take from another window, and stays on after a restart", async () => {
  let app = await App.start({ env: microphone });
  let dir;
  try {
    let s = app.session;
    await openSettings(s);
    assert.equal(await s.exec("return document.querySelector('input[role=switch]').checked"), false, "off by default");
    await s.click("input[role=switch]");
    await s.waitText("#marker-shortcut-state", (t) => t.startsWith("On: Ctrl+Alt+M"));
    await s.shot("settings-marker-shortcut-on");

    await s.click(".topnav a[href='#/']");
    await s.createSession("Physics", "Optics");
    dir = await s.sessionDir(app.home, "Physics");
    await s.clickButton("Record");
    await markFromElsewhere(app, dir, 1);
    const [line] = markerLines(dir);
    assert.deepEqual(Object.keys(line).sort(), ["marker", "note", "t", "timestamp_ms"]);
    assert.equal(line.marker, "📍");
    assert.equal(line.note, "");
    assert.ok(line.timestamp_ms > 0, JSON.stringify(line));

    app = await app.restart({ env: microphone });
    s = app.session;
    await openSettings(s);
    await s.waitText("#marker-shortcut-state", (t) => t.startsWith("On: Ctrl+Alt+M"));
    await s.click(".sessions .session a");
    await s.waitText("#session-title", (t) => t === "Optics");
    await s.clickButton("Record");
    await s.clickButton("Continue this recording");
    await markFromElsewhere(app, dir, 2);
    const [first, second] = markerLines(dir);
    assert.ok(second.timestamp_ms > first.timestamp_ms, "the continued take goes on from where the first left off");
  } finally {
    await app.stop();
  }
});
