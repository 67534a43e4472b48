// A disk that fills up during a lecture, in the real window: the program's data folder is a small
// tmpfs (mounted for the program alone), the fake microphone fills it within seconds, and the live
// panel and the top bar must say, from the program's own report, that the recording stopped being
// saved, why, and up to when the audio is kept; nothing may go on looking like a recording.
import assert from "node:assert/strict";
import { spawnSync } from "node:child_process";
import { mkdtempSync, rmSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { App, until } from "./webdriver.mjs";

const here = new URL(".", import.meta.url).pathname;
// A mono 16 kHz microphone: 32 kB of audio a second.
const microphone = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }) };

// Whether a tmpfs can be mounted in a mount namespace of its own here (root with the right to
// mount; a container may refuse it).
function canMountTmpfs() {
  const dir = mkdtempSync(join(tmpdir(), "tv-mount-"));
  try {
    return spawnSync("unshare", ["--mount", "--propagation", "private", "--", "mount", "-t", "tmpfs", "-o", "size=64k", "probe", dir]).status === 0;
  } finally {
    rmSync(dir, { recursive: true, force: true });
  }
}

// Where `css` is, and whether it is all inside the window and on top at its middle.
function inView(s, css) {
  return s.exec(
    `const e = document.querySelector(arguments[0]);
    if (!e) return { found: false };
    const r = e.getBoundingClientRect();
    const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
    return { found: true, box: [r.left, r.top, r.right, r.bottom].map(Math.round), w: innerWidth, h: innerHeight,
      seen: r.top >= 0 && r.left >= 0 && r.bottom <= innerHeight && r.right <= innerWidth && top !== null && (top === e || e.contains(top)) };`,
    css,
  );
}

const disk = canMountTmpfs();

test("a disk that fills during a take is on screen at once, with why and how much is saved", { skip: disk ? false : "no tmpfs can be mounted here" }, async (t) => {
  // 128 KiB: session.json and events.jsonl take a page each; the audio fills the rest in about 4 s.
  const app = await App.start({ env: { ...microphone, TV_SMALL_DISK: "128k" }, launcher: join(here, "launch_small_disk.sh") });
  try {
    const s = app.session;
    await s.sizeWindow(1280, 800);
    await s.createSession("Physics", "Optics");
    await s.clickButton("Record");
    await s.waitText("[data-testid=rec-state]", (x) => x === "Recording");

    // The clock stops where the file stops, and the notice must follow within two seconds. The
    // page notes when each happens on its own clock (a probe from here may come late on a busy
    // machine).
    await s.exec(`
      const seen = (window.__fullDisk = { clock: null, clockAt: 0, noticeAt: null });
      new MutationObserver(() => {
        if (seen.noticeAt !== null) return;
        const clock = document.querySelector("[role=timer]")?.textContent ?? null;
        if (clock !== seen.clock) Object.assign(seen, { clock, clockAt: performance.now() });
        if (document.querySelector("[data-testid=saving-stopped]")) seen.noticeAt = performance.now();
      }).observe(document.body, { subtree: true, childList: true, characterData: true });
      return null;`);
    const seen = await until("the notice that the recording is no longer saved", () => s.exec("return window.__fullDisk.noticeAt === null ? null : window.__fullDisk"), 120000, () =>
      s.text(".live-panel"),
    );
    const notice = await s.text("[data-testid=saving-stopped]");
    // The clock moves once a second: the disk filled within the second after it last moved.
    const late = Math.round(seen.noticeAt - seen.clockAt);
    t.diagnostic(`the notice came ${late} ms after the clock last moved (at ${seen.clock})`);
    assert.ok(late <= 3000, `the notice came ${late} ms after the clock stopped at ${seen.clock}`);

    const m = notice.match(/^Recording stopped at (\d+:\d\d): the disk is full\. Everything up to (\d+:\d\d) is saved\./);
    assert.ok(m, notice);
    const at = m[1];
    assert.equal(m[2], at);
    assert.match(notice, /No space left on device/);
    assert.equal(await s.text(".topbar .rec-indicator"), `Recording stopped at ${at}: the disk is full.`);

    // The take is stopped: the panel shows what was recorded and the clock what the file holds.
    await s.waitText("[data-testid=rec-state]", (x) => x === "Recorded");
    await s.waitText("[role=timer]", (x) => x === at);
    assert.equal(await s.exec("return document.querySelector('.live-panel.is-recording, .rec-indicator.live') === null"), true);
    await s.waitElement("xpath", "//div[contains(@class,'controls')]//button[normalize-space()='Record']");

    for (const [width, height] of [
      [1280, 800],
      [900, 600],
    ]) {
      await s.sizeWindow(width, height);
      await s.shot(`full-disk-${width}x${height}`);
      for (const css of ["[data-testid=saving-stopped]", ".topbar .rec-indicator"]) {
        const v = await inView(s, css);
        assert.ok(v.found && v.seen, `${css} at ${width}x${height}: ${JSON.stringify(v)}`);
      }
    }
  } finally {
    await app.stop();
  }
});
