// The bridge between the page and the program across the page's lifetime: replies and events
// that are still under way when the page is reloaded, and a web process that dies under the page.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { setTimeout as sleep } from "node:timers/promises";

import { otherWindow, pickInChooser, windowNamed, xdotool } from "./chooser.mjs";
import { lines } from "./fixtures.mjs";
import { App, INVOKE, until } from "./webdriver.mjs";

const microphone = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }) };
const markers = (dir) => lines(dir).filter((l) => l.t === "marker");

// Starts a burst of calls without waiting for their replies: commands answered on arrival, ones
// that go through the command thread, and plug-in calls whose events come back to the page.
const BURST = `
  const [n] = arguments;
  for (let i = 0; i < n; i++) {
    const [cmd, args] = [
      ["recording_state", {}],
      ["list_sessions", {}],
      ["root_dir", {}],
      ["plugin:event|emit", { event: "soak-echo", payload: { i, text: "x".repeat(4096) } }],
    ][i % 4];
    window.postMessage({ __tv: "call", id: 5e8 + i, cmd, args }, "/");
  }
  return null;
`;

const pageReady = (s) => s.exec("return document.body && document.body.dataset.ready === 'true'").catch(() => false);

// The page's web processes: children of the program named WebKitWebProcess.
function webProcesses(pid) {
  let children = "";
  try {
    children = execFileSync("ps", ["-o", "pid=", "--ppid", String(pid)], { encoding: "utf8" });
  } catch {
    return [];
  }
  return children
    .split("\n")
    .map((l) => Number(l.trim()))
    .filter((p) => p > 0)
    .filter((p) => {
      try {
        return readFileSync(`/proc/${p}/cmdline`, "utf8").split("\0")[0].endsWith("/WebKitWebProcess");
      } catch {
        return false;
      }
    });
}

// After the page came back: the program still runs, a call is answered once, and an event of the
// new page reaches it once.
async function bridgeStillWorks(app) {
  const s = app.session;
  assert.equal(app.exitStatus(), null, `the program ended with ${app.exitStatus()}`);
  const root = await s.execAsync(INVOKE, "root_dir", {});
  assert.ok(typeof root.ok === "string", JSON.stringify(root));
  await s.collectEvents("after-reload");
  const emitted = await s.execAsync(INVOKE, "plugin:event|emit", { event: "after-reload", payload: { n: 1 } });
  assert.ok("ok" in emitted, JSON.stringify(emitted));
  assert.deepEqual(await until("the page's own event", () => s.collected("after-reload")), [{ n: 1 }]);
}

test("reloading the page again and again while replies and events are under way keeps the program and its bridge alive", async () => {
  const app = await App.start();
  try {
    const s = app.session;
    for (let round = 0; round < 25; round++) {
      // The reload comes at once or a moment later, so that it meets replies at every stage:
      // queued, delivered to the old page, or posted after the new one began to load.
      await s.exec(`${BURST}; setTimeout(() => location.reload(), arguments[1]); return null;`, 40, round % 5 === 0 ? 0 : (round * 7) % 40);
      await until("the page after a reload", () => pageReady(s), 60000);
      assert.equal(app.exitStatus(), null, `the program ended with ${app.exitStatus()} after ${round + 1} reloads`);
    }
    await bridgeStillWorks(app);
  } finally {
    await app.stop();
  }
});

// WebDriver ends its session with the page's process, so the page that comes back is seen as the
// student sees it: the marker shortcut, pressed in another program's window during the take, sets
// a marker through the new page (the page registers the shortcut, hears its event and appends the
// marker line).
test("a web process that dies under the page is replaced, and the new page works the running take", async () => {
  const app = await App.start({ env: microphone });
  try {
    const s = app.session;
    await s.click(".topnav a[href='#/settings']");
    await s.waitText("#marker-shortcut-state", (t) => t.startsWith("Off"));
    // A click that lands while the screen still reads its stored setting is lost; the switch is
    // clicked again only while it still says Off.
    await until("the shortcut turned on", async () => {
      if (((await s.text("#marker-shortcut-state")) ?? "").startsWith("On: Ctrl+Alt+M")) return true;
      await s.click("input[role=switch]");
      return s.waitText("#marker-shortcut-state", (t) => t.startsWith("On: Ctrl+Alt+M"), 20000).catch(() => false);
    });
    await s.click(".topnav a[href='#/']");
    await s.createSession("Physics", "Optics");
    const dir = await s.sessionDir(app.home, "Physics");
    await s.clickButton("Record");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");
    const before = webProcesses(app.programPid());
    assert.ok(before.length > 0, "the program has a web process");
    // Replies owed to the page that dies are posted after it is gone.
    await s.exec(BURST, 40);
    for (const p of before) process.kill(p, "SIGKILL");
    await until("a new web process", () => webProcesses(app.programPid()).some((p) => !before.includes(p)));
    const other = await otherWindow();
    try {
      // Presses made before the new page is up are lost; one made after is a marker.
      await until("a marker set through the new page", async () => {
        if (markers(dir).length > 0) return true;
        await xdotool("keydown", "ctrl+alt+m");
        await xdotool("keyup", "ctrl+alt+m");
        await sleep(2000);
        return markers(dir).length > 0;
      }, 120000);
    } finally {
      other.close();
    }
    assert.equal(app.exitStatus(), null, `the program ended with ${app.exitStatus()}`);
    assert.match(app.driverLog, /\[shell\] the page's web process crashed; loading the page again/);
  } finally {
    await app.stop();
  }
});

// Starts a call without waiting; its reply lands in window.__late[name].
const START = `
  const [name, cmd, args] = arguments;
  window.__late = window.__late || {};
  const id = 3e9 + Math.floor(Math.random() * 1e6);
  const onMessage = (e) => {
    const d = e.data;
    if (e.source !== window || !d || d.__tv !== "reply" || d.id !== id) return;
    window.removeEventListener("message", onMessage);
    window.__late[name] = d;
  };
  window.addEventListener("message", onMessage);
  window.postMessage({ __tv: "call", id, cmd, args }, "/");
  return null;
`;

// WebKit lets go of the script context a call arrived in after some seconds without calls; the
// reply of a file chooser the student looked at for longer comes after that, as in a student's
// import. Each round leaves the chooser open past that time, then picks the file.
test("replies that come long after their call, from a file chooser left open, reach the page round after round", async () => {
  const app = await App.start();
  try {
    const s = app.session;
    const file = join(app.home, "lecture.wav");
    writeFileSync(file, "RIFF");
    for (let round = 0; round < 4; round++) {
      const title = `Late answer ${round}`;
      await s.exec(START, title, "plugin:dialog|open", { options: { title } });
      await windowNamed(title);
      // Not a race with the program: the chooser stays open this long on purpose.
      await sleep(12000);
      const picked = await pickInChooser(title, file, () => s.exec("return (window.__late || {})[arguments[0]] || null", title));
      assert.deepEqual(picked.ok, file);
      assert.equal(app.exitStatus(), null, `the program ended with ${app.exitStatus()} in round ${round + 1}`);
    }
    await bridgeStillWorks(app);
  } finally {
    await app.stop();
  }
});
