// The search index keeping itself fresh, in the real window, over the search benchmark's
// generated tree (SESSIONS, default 500) with the index built beforehand: one note is added to a
// session's log from outside the window (as another program would), and the search screen is
// opened. Measured: the look at the files that finds the index out of date (manifest and every
// session's log and sidecars read through the fs plug-in), the rebuild the window then starts by
// itself, and, while it runs, the time from each key press in the query box to the next painted
// frame (p95 target 100 ms). ROUNDS (default 3) notes, one after another.
//
//   cmake --build build --target bench-index-refresh     (or run under tests/e2e/run_under_x.sh
//   with TV_PROGRAM and TV_GEN_TREE set; WORK names a folder to keep the tree between runs)
import { execFileSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, readdirSync } from "node:fs";
import { loadavg, tmpdir } from "node:os";
import { join } from "node:path";

import { App, invokeInOrder, until } from "../../tests/e2e/webdriver.mjs";

const sessions = Number(process.env.SESSIONS ?? 500);
const rounds = Number(process.env.ROUNDS ?? 3);
const home = process.env.WORK ?? join(tmpdir(), `tv-bench-index-refresh-${sessions}`);
const root = join(home, "Tessaverdin");

if (!existsSync(root)) {
  mkdirSync(home, { recursive: true });
  console.log(`writing ${sessions} sessions into ${home} …`);
  execFileSync(process.env.TV_GEN_TREE, [root, String(sessions)], { stdio: "inherit" });
}
console.log("building the index …");
const [built] = await invokeInOrder(home, [{ cmd: "build_search_index", args: {} }]);
if (!built?.ok) throw new Error(`index build failed: ${JSON.stringify(built)}`);
console.log(`index: ${built.ok.total_chunks} passages of ${built.ok.sessions_indexed} sessions`);

const course = readdirSync(root).filter((n) => !n.startsWith("."))[0];
const session = readdirSync(join(root, course))[0];
const log = join(root, course, session, "events.jsonl");

// Watches the page from the moment the search screen is asked for: when the quiet progress line
// appears (the look at the files is done and the build started) and when the index reads ready
// again; and, for every key pressed into the query box meanwhile, the time from the key event to
// the frame after it.
const WATCH = `
  window.__refresh = { t0: performance.now(), started: null, done: null, keys: [] };
  const r = window.__refresh;
  const panel = () => document.querySelector("[aria-label='Search index']");
  const poll = () => {
    const p = panel();
    const now = performance.now();
    if (p !== null && r.started === null && p.querySelector(".index-progress") !== null) r.started = now;
    if (p !== null && r.started !== null && r.done === null && p.textContent.includes("Index ready")) r.done = now;
    if (r.done === null) requestAnimationFrame(poll);
  };
  requestAnimationFrame(poll);
  if (!window.__keysWatched) {
    window.__keysWatched = true;
    document.addEventListener("keydown", (e) => {
      if (!e.target || e.target.id !== "search-query") return;
      const at = e.timeStamp;
      const phase = window.__refresh.started === null ? "look" : "rebuild";
      requestAnimationFrame(() => requestAnimationFrame(() => window.__refresh.keys.push([phase, performance.now() - at])));
    }, true);
  }
  location.hash = "#/search";
  return null;
`;

// A word of its own for each run's notes (the tree, and its earlier notes, are kept between runs).
const run = `r${Date.now().toString(36)}`;

const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];

const app = await App.start({ home, env: { XDG_CONFIG_HOME: "", XDG_DATA_HOME: "" } });
const rows = [];
try {
  const s = app.session;
  await until("the lists", () => s.exec("return document.querySelectorAll('.sidebar .session').length > 0"), 60000);
  for (let round = 1; round <= rounds; round++) {
    await s.exec("location.hash = '#/'; return null");
    await s.waitText("#home-title", (t) => t === "Sessions");
    const note = { t: "slide_annotation", annotation_id: `bench-${Date.now()}-${round}`, document_id: "doc_0", kind: "text", slide_page: 1, timestamp_ms: 1000 * round, geometry: { content: `refreshnote${run}x${round} for the benchmark` }, style: {} };
    appendFileSync(log, JSON.stringify(note) + "\n");
    const load = loadavg()[0];
    await s.exec(WATCH);
    await s.waitElement("css selector", "#search-query");
    // Key presses into the query box while the window looks and rebuilds.
    let typed = 0;
    while ((await s.exec("return window.__refresh.done")) === null && typed < 200) {
      await s.press(typed % 2 === 0 ? "a" : "\uE003");
      typed++;
    }
    const r = await until("the rebuild", () => s.exec("return window.__refresh.done !== null ? window.__refresh : null"), 300000);
    const all = r.keys.map(([, ms]) => ms);
    const during = r.keys.filter(([phase]) => phase === "rebuild").map(([, ms]) => ms);
    rows.push({ round, check: r.started - r.t0, rebuild: r.done - r.started, total: r.done - r.t0, keys: all.length, p95: all.length ? pct(all, 0.95) : NaN, p95b: during.length ? pct(during, 0.95) : NaN, max: all.length ? Math.max(...all) : NaN, load });
    // The note is found.
    await s.exec("const q = document.querySelector('#search-query'); q.value = ''; q.dispatchEvent(new Event('input', { bubbles: true })); return null");
    await s.type("#search-query", `refreshnote${run}x${round}\uE007`);
    await s.waitText(".search-results", (t) => t.includes(`1 result for “refreshnote${run}x${round}”`), 60000);
  }
  // The same key presses with nothing to look at or rebuild: the floor of the key's way to the
  // screen on this machine, which the rounds above are read against.
  await s.exec("window.__refresh = { t0: performance.now(), started: 0, done: 0, keys: [] }; return null");
  const idleLoad = loadavg()[0];
  for (let typed = 0; typed < 100; typed++) await s.press(typed % 2 === 0 ? "a" : "\uE003");
  const idle = (await until("the last key's frame", () => s.exec("const k = window.__refresh.keys; return k.length >= 100 ? k : null"), 10000)).map(([, ms]) => ms);
  console.log(`\n${sessions} sessions, window ${await s.exec("return innerWidth + 'x' + innerHeight")}`);
  console.log("| round | look at the files | rebuild | note to ready | key presses | key to paint p95 (all) | p95 during the rebuild | max | target p95 < 100 ms | load (1 min) |");
  console.log("|---|---:|---:|---:|---:|---:|---:|---:|---|---:|");
  for (const r of rows) {
    console.log(`| ${r.round} | ${r.check.toFixed(0)} ms | ${r.rebuild.toFixed(0)} ms | ${r.total.toFixed(0)} ms | ${r.keys} | ${r.p95.toFixed(1)} ms | ${r.p95b.toFixed(1)} ms | ${r.max.toFixed(1)} ms | ${r.p95 < 100 ? "met" : "missed"} | ${r.load.toFixed(1)} |`);
  }
  console.log(`| nothing to rebuild | | | | ${idle.length} | ${pct(idle, 0.95).toFixed(1)} ms | | ${Math.max(...idle).toFixed(1)} ms | ${pct(idle, 0.95) < 100 ? "met" : "missed"} | ${idleLoad.toFixed(1)} |`);
} finally {
  await app.stop({ keepHome: true });
}
