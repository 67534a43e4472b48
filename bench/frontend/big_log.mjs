// Large event log benchmark: a session whose events.jsonl holds LINES marker lines (default
// 1,000, 20,000 and 200,000, each with a note, spread over a three-hour lecture, with a slide
// change every few minutes) is opened in the real window at 1280x800. Measured: the time from
// the click on the session to its screen painted with the whole marker list counted, the time a
// frame then takes (is the page answering), scrolling the marker list to its end and the last
// marker drawn, and the peak resident size of the WebKit web process (the page) against the idle
// window. Target: 200,000 lines open within 3 s.
//
//   cmake --build build --target bench-big-log     (or run under tests/e2e/run_under_x.sh with
//   TV_PROGRAM set; LINES=1000,20000 picks the sizes)
import { writeFileSync } from "node:fs";
import { loadavg } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { invokeAll, markerLog } from "../../tests/e2e/fixtures.mjs";
import { App, until } from "../../tests/e2e/webdriver.mjs";
import { children, statusKiB } from "../proc_memory.mjs";

const sizes = (process.env.LINES ?? "1000,20000,200000").split(",").map(Number);

function mib(pid) {
  const k = statusKiB(pid);
  return { rss: k.VmRSS / 1024, peak: k.VmHWM / 1024 };
}

// The time of the next two frames, from the page's own clock: how long the page takes to answer.
const FRAME = `const done = arguments[arguments.length - 1]; const t = performance.now();
  requestAnimationFrame(() => requestAnimationFrame(() => done(performance.now() - t)));`;

async function run(n) {
  let dir;
  const app = await App.start({
    prepare: async (home) => {
      const [s] = await invokeAll(home, [{ cmd: "create_session", args: { course: "Biology", documentPaths: [], name: "Big log" } }]);
      dir = join(home, "Tessaverdin", "Biology", s.session_id);
      writeFileSync(join(dir, "events.jsonl"), markerLog(n));
    },
  });
  try {
    const s = app.session;
    await s.cmd("POST", "/window/rect", { width: 1280, height: 800 });
    const web = children(app.programPid()).find((p) => p.comm.startsWith("WebKitWebProces"));
    await sleep(2000);
    const idle = mib(web.pid);
    const began = Date.now();
    await s.click(".sessions .session a");
    await until(
      "the marker list",
      () => s.exec("const c = document.querySelector('#markers-title .count'); return c !== null && c.textContent === arguments[0] && document.querySelector('.marker-list .marker') !== null;", String(n)),
      600000,
    );
    await s.execAsync(FRAME);
    const openMs = Date.now() - began;
    const frames = [];
    for (let i = 0; i < 5; i++) frames.push(await s.execAsync(FRAME));
    const scrolled = Date.now();
    // The side column scrolls the list; to its end, as a drag of its scroll bar does.
    const last = `point ${n - 1} about photosynthesis`;
    await until("the last marker", () =>
      s.exec(
        "const c = document.querySelector('.session-side'); const seen = [...document.querySelectorAll('.marker-list .marker-note')].some((e) => e.textContent === arguments[0]); if (!seen) c.scrollTop = c.scrollHeight; return seen;",
        last,
      ), 120000);
    await s.execAsync(FRAME);
    const scrollMs = Date.now() - scrolled;
    await sleep(1000);
    const after = mib(web.pid);
    const result = { n, openMs, frameMs: Math.max(...frames), scrollMs, idle: idle.rss, peak: after.peak, now: after.rss };
    console.log(
      `${n} lines: opened in ${openMs} ms, a frame then ${result.frameMs.toFixed(0)} ms, list scrolled to its end in ${scrollMs} ms; ` +
        `web process idle ${idle.rss.toFixed(1)} MiB, peak ${after.peak.toFixed(1)} MiB (+${(after.peak - idle.rss).toFixed(1)}), after ${after.rss.toFixed(1)} MiB`,
    );
    return result;
  } finally {
    await app.stop();
  }
}

console.log(`load average at the start: ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
const results = [];
for (const n of sizes) results.push(await run(n));
console.log(`load average at the end: ${loadavg().map((l) => l.toFixed(1)).join(" ")}`);
console.log("| lines | open | frame after | scroll to end | page idle | page peak | growth |");
console.log("|---|---|---|---|---|---|---|");
for (const r of results) {
  console.log(`| ${r.n.toLocaleString("en")} | ${r.openMs} ms | ${r.frameMs.toFixed(0)} ms | ${r.scrollMs} ms | ${r.idle.toFixed(1)} MiB | ${r.peak.toFixed(1)} MiB | +${(r.peak - r.idle).toFixed(1)} MiB |`);
}
