// Long-lecture review benchmark: a session whose audio.wav is two hours of 48 kHz stereo 16-bit
// (1.38 GB) is opened in the real window; the waveform overview is drawn, playback runs at the
// start, near the end and in the middle, then plays on for half a minute. Measured: how much the
// WebKit web process (the page) and the network process (which loads the recording for it) grow
// over the idle window, at their peak, against the same screen with a one-minute recording; how
// long the overview takes; how long each seek takes until sound plays from the new place. Target:
// the long recording raises the page's memory by no more than 50 MB.
//
//   run under tests/e2e/run_under_x.sh with TV_PROGRAM set; TV_BENCH_WORK names a folder with room
//   for the 1.4 GB file (default: the system's temporary folder)
//   PAGE_CSS: a style sheet added to the page before the session is opened, to find which part of
//   the screen holds the memory (e.g. '.session-side{display:none!important}'; the player's Play
//   button and scrubber must stay shown)
import { closeSync, mkdtempSync, openSync, readFileSync, rmSync, writeSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { invokeAll, wavHeader } from "../../tests/e2e/fixtures.mjs";
import { App, until } from "../../tests/e2e/webdriver.mjs";
import { children, statusKiB } from "../proc_memory.mjs";

const hours = Number(process.env.HOURS ?? 2);
// How long it plays on after the last seek (PLAY_SECONDS).
const playSeconds = Number(process.env.PLAY_SECONDS ?? 30);
// The same screen with a one-minute recording: what the page costs whatever the length.
const controlHours = 1 / 60;
const rate = 48000;
const channels = 2;

// A tone whose loudness swells over minutes, written in 1 MiB blocks.
function writeLecture(path, hours) {
  const frames = hours * 3600 * rate;
  const data = frames * channels * 2;
  const head = wavHeader(rate, channels, data);
  const fd = openSync(path, "w");
  writeSync(fd, head);
  const blockFrames = 262144;
  const block = Buffer.alloc(blockFrames * channels * 2);
  for (let at = 0; at < frames; at += blockFrames) {
    const n = Math.min(blockFrames, frames - at);
    const loud = 0.2 + 0.8 * Math.abs(Math.sin(at / rate / 240));
    for (let i = 0; i < n; i++) {
      const v = Math.round(9000 * loud * Math.sin((2 * Math.PI * 200 * (at + i)) / rate));
      block.writeInt16LE(v, i * 4);
      block.writeInt16LE(v, i * 4 + 2);
    }
    writeSync(fd, block, 0, n * channels * 2);
  }
  closeSync(fd);
}

// The resident set now and at its peak, in MiB.
function mem(pid) {
  const k = statusKiB(pid);
  return { rss: k.VmRSS / 1024, peak: k.VmHWM / 1024 };
}

// Where the page's resident memory is, in MiB: the media engine's libraries (GStreamer and the
// codec and sound libraries it loads on the first play), other mapped files, and anonymous memory
// (the JavaScript heaps, the media engine's buffers, canvases, the threads' stacks).
function parts(pid) {
  const out = { media: 0, files: 0, anon: 0 };
  let kind = "anon";
  for (const line of readFileSync(`/proc/${pid}/smaps`, "utf8").split("\n")) {
    const head = /^[0-9a-f]+-[0-9a-f]+ \S+ \S+ \S+ \d+\s*(.*)$/.exec(line);
    if (head !== null) {
      const path = head[1];
      kind = !path.startsWith("/") ? "anon" : /gstreamer|libgst|libav|libsw|liborc|pulse|libsndfile|libopus|libvorbis|libFLAC|libmpg123|libasound/.test(path) ? "media" : "files";
      continue;
    }
    const rss = /^Rss:\s+(\d+) kB$/.exec(line);
    if (rss !== null) out[kind] += Number(rss[1]) / 1024;
  }
  return `media engine's libraries ${out.media.toFixed(1)}, other files ${out.files.toFixed(1)}, anonymous ${out.anon.toFixed(1)} MiB`;
}

async function createSession(home) {
  const [session] = await invokeAll(home, [{ cmd: "create_session", args: { course: "Physics", documentPaths: [], name: "Long lecture" } }]);
  return session.session_id;
}

async function run(hours) {
const work = mkdtempSync(join(process.env.TV_BENCH_WORK ?? tmpdir(), "tv-bench-review-"));
const t0 = Date.now();
const id = await createSession(work);
writeLecture(join(work, "Tessaverdin", "Physics", id, "audio.wav"), hours);
console.log(`wrote ${(hours * 60).toFixed(0)} min of ${rate / 1000} kHz stereo in ${((Date.now() - t0) / 1000).toFixed(1)} s`);

const app = await App.start({ home: work });
try {
  const s = app.session;
  const pid = app.programPid();
  const procs = children(pid);
  const web = procs.find((p) => p.comm.startsWith("WebKitWebProces"));
  const net = procs.find((p) => p.comm.startsWith("WebKitNetworkPr"));
  await sleep(2000);
  const idle = { web: mem(web.pid), net: mem(net.pid) };
  const idleParts = parts(web.pid);

  if (process.env.PAGE_CSS)
    await s.exec("const st = document.createElement('style'); st.textContent = arguments[0]; document.head.append(st); return null", process.env.PAGE_CSS);
  const opened = Date.now();
  await s.click(".sessions .session a");
  await s.waitElement("css selector", ".player[data-state=ready]", 60000);
  await s.waitElement("css selector", ".waveform[data-state=ready]", 120000);
  const overviewMs = Date.now() - opened;
  await sleep(2000);
  const drawn = { web: mem(web.pid), net: mem(net.pid) };
  const drawnParts = parts(web.pid);

  // Play from the start, then seek near the end, to the middle and back, each time until the
  // position moves on from where the seek went.
  const position = () => s.exec("return Number(document.querySelector('.scrubber').value)");
  const seeks = [];
  await s.clickButton("Play");
  await until("playback", async () => (await position()) > 1500, 30000);
  for (const to of [hours * 3600000 - 60000, (hours * 3600000) / 2, 30000, hours * 3600000 - 120000]) {
    const began = Date.now();
    await s.exec("const e = document.querySelector('.scrubber'); e.value = String(arguments[0]); e.dispatchEvent(new Event('input', { bubbles: true })); return null;", to);
    await until("the seek", async () => (await position()) > to + 200, 30000);
    seeks.push(Date.now() - began);
    await sleep(3000);
  }
  // Then it plays on, long enough for the engine's read-ahead to reach its ceiling and for
  // playback to outlast any one answer of the server.
  const from = await position();
  await sleep(playSeconds * 1000);
  const played = (await position()) - from;
  if (played < (playSeconds - 5) * 1000) throw new Error(`played only ${played} ms of ${playSeconds} s after the last seek`);
  const after = { web: mem(web.pid), net: mem(net.pid) };
  const afterParts = parts(web.pid);
  const pageGrowth = after.web.peak - idle.web.rss;
  const blobGrowth = after.net.peak - idle.net.rss;
  console.log(`overview drawn ${overviewMs} ms after opening the session; web process then ${drawn.web.rss.toFixed(1)} MiB (peak ${drawn.web.peak.toFixed(1)}), network process ${drawn.net.rss.toFixed(1)} MiB`);
  console.log(`seeks (until sound from the new place, incl. 200 ms of play): ${seeks.map((m) => `${m} ms`).join(", ")}; then ${(played / 1000).toFixed(1)} s played on`);
  console.log(`web process: idle ${idle.web.rss.toFixed(1)} MiB, after ${after.web.rss.toFixed(1)} MiB, peak ${after.web.peak.toFixed(1)} MiB: grew ${pageGrowth.toFixed(1)} MiB at its peak`);
  console.log(`web process, idle: ${idleParts}; overview drawn: ${drawnParts}; at the end: ${afterParts}`);
  console.log(`network process: idle ${idle.net.rss.toFixed(1)} MiB, after ${after.net.rss.toFixed(1)} MiB, peak ${after.net.peak.toFixed(1)} MiB: grew ${blobGrowth.toFixed(1)} MiB at its peak`);
  return { web: after.web.peak, net: after.net.peak };
} finally {
  await app.stop();
  rmSync(work, { recursive: true, force: true });
}
}

const long = await run(hours);
const short = await run(controlHours);
const page = long.web - short.web;
console.log(
  `the ${hours} h recording against a one-minute one: the page (web process) peak +${page.toFixed(1)} MiB ` +
    `against the 50 MB target: ${(page / (50 / 1.048576)).toFixed(2)}x; network process peak +${(long.net - short.net).toFixed(1)} MiB`,
);
