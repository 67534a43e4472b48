// Start-up benchmark of the desktop program: time from process start to the page's first command
// answered (the front end's "first-answer" mark, set when root_dir resolves), and the memory of the
// idle window (peak resident set of the program's own process, and the resident set of the
// program with its WebKit child processes) after the page has settled. Prints one line per run and
// the median; target: under 500 ms to the first answer.
//
// The floor, in the same run: a bare WebKitGTK window of the same toolkit and webview settings
// (floor.c) whose static page sends one message and marks "first-answer" when it is answered;
// its runs alternate with the program's, and each pair gives a ratio program / floor.
//
// Then the same with a data folder of SESSIONS sessions, again alternating with the floor: the
// first answer, and the time from the first answer to the home screen listing them all and taking
// input (the "home-ready" mark; target: under 300 ms), each also as a ratio of the floor's first
// answer. Also how long after the first answer the recordings' lengths of the rows in view are
// shown.
//
//   run under tests/e2e/run_under_x.sh with TV_PROGRAM and TV_FLOOR set; RUNS (default 7),
//   SESSIONS (500; 0 skips the sessions part)
import { spawn } from "node:child_process";
import { mkdtempSync, readFileSync, rmSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { statusKiB, treeRssKiB } from "../proc_memory.mjs";
import { writeLibrary } from "./library.mjs";

const program = process.env.TV_PROGRAM;
const floor = process.env.TV_FLOOR;
const runs = Number(process.env.RUNS ?? 7);
const sessions = Number(process.env.SESSIONS ?? 500);
const here = new URL(".", import.meta.url).pathname;

async function freePort() {
  return new Promise((resolve) => {
    const s = createServer();
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

async function once(prepare, bin = program) {
  const dir = mkdtempSync(join(tmpdir(), "tv-bench-"));
  if (prepare) prepare(dir);
  const port = await freePort();
  const env = { ...process.env, HOME: dir, TV_BENCH_DIR: dir, TV_PROGRAM: bin };
  const driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], { env, stdio: "ignore" });
  const base = `http://127.0.0.1:${port}`;
  for (;;) {
    try {
      if ((await fetch(`${base}/status`)).ok) break;
    } catch {}
    await sleep(20);
  }
  const r = await fetch(`${base}/session`, {
    method: "POST",
    headers: { "content-type": "application/json" },
    body: JSON.stringify({
      capabilities: { alwaysMatch: { "webkitgtk:browserOptions": { binary: join(here, "launch.sh"), args: ["--automation"] } } },
    }),
  });
  const sid = (await r.json()).value.sessionId;
  const exec = async (script, args = []) =>
    (
      await (
        await fetch(`${base}/session/${sid}/execute/sync`, {
          method: "POST",
          headers: { "content-type": "application/json" },
          body: JSON.stringify({ script, args }),
        })
      ).json()
    ).value;
  let answeredAt = null;
  for (let i = 0; i < 600 && answeredAt === null; ++i) {
    answeredAt = await exec(
      'const m = performance.getEntriesByName("first-answer")[0]; return m ? performance.timeOrigin + m.startTime : null;',
    );
    if (answeredAt === null) await sleep(20);
  }
  // The home screen: all lists shown and the page idle, then the lengths of the rows in view.
  let home = null;
  for (let i = 0; i < 1500 && home === null && bin === program; ++i) {
    home = await exec(`
      const f = performance.getEntriesByName("first-answer")[0];
      const h = performance.getEntriesByName("home-ready")[0];
      if (!f || !h) return null;
      const cells = [...document.querySelectorAll(".audio-length")].filter((c) => {
        const r = c.getBoundingClientRect();
        return r.bottom > 0 && r.top < innerHeight;
      });
      // The rows come a frame or two after the mark, once the observer says where the view is.
      if (arguments[0] && cells.length === 0) return null;
      if (cells.some((c) => c.textContent === "…")) return null;
      return { ready: h.startTime - f.startTime, lengths: performance.now() - f.startTime, rows: document.querySelectorAll(".sessions-table tbody tr").length, inView: cells.length };
    `, [prepare !== undefined]);
    if (home === null) await sleep(5);
  }
  const startMs = Number(BigInt(readFileSync(join(dir, "start_ns"), "utf8").trim()) / 1000n) / 1000;
  const pid = Number(readFileSync(join(dir, "pid"), "utf8").trim());
  await sleep(2000);  // let the idle window settle
  const peakMain = statusKiB(pid).VmHWM ?? 0;
  const tree = treeRssKiB(pid);
  try {
    process.kill(pid, "SIGKILL");
  } catch {}
  driver.kill("SIGTERM");
  await sleep(300);
  rmSync(dir, { recursive: true, force: true });
  return { ms: answeredAt - startMs, peakMain, tree, home };
}

const results = [];
const floors = [];
const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
for (let i = 0; i < runs; ++i) {
  // Alternating, the floor first on odd runs, so that a drift of the machine's speed hits both.
  const order = i % 2 === 0 ? ["program", "floor"] : ["floor", "program"];
  const pair = {};
  for (const which of order) pair[which] = await once(undefined, which === "program" ? program : floor);
  const r = pair.program;
  results.push(r);
  floors.push(pair.floor);
  console.log(
    `run ${i + 1}: first answer ${r.ms.toFixed(0)} ms, floor ${pair.floor.ms.toFixed(0)} ms ` +
      `(${(r.ms / pair.floor.ms).toFixed(2)}x), program peak RSS ${(r.peakMain / 1024).toFixed(1)} MiB, ` +
      `with WebKit processes ${(r.tree / 1024).toFixed(1)} MiB; floor ${(pair.floor.tree / 1024).toFixed(1)} MiB`,
  );
}
const m = median(results.map((r) => r.ms));
const f = median(floors.map((r) => r.ms));
const ratio = median(results.map((r, i) => r.ms / floors[i].ms));
const emptyLine =
  `median of ${runs}: first answer ${m.toFixed(0)} ms (target 500 ms: ${(m / 500).toFixed(2)}x), ` +
    `floor ${f.toFixed(0)} ms, program / floor ${ratio.toFixed(2)}x (median of the pairs; target 1.3x), ` +
    `program peak RSS ${(median(results.map((r) => r.peakMain)) / 1024).toFixed(1)} MiB, ` +
    `with WebKit processes ${(median(results.map((r) => r.tree)) / 1024).toFixed(1)} MiB`;
console.log(emptyLine);
if (sessions === 0) process.exit(0);

// With the sessions, again in pairs with the floor: the first answer, and the home screen ready
// (listing them all and taking input), both counted from the process start against the floor's
// first answer in the same pair.
const full = [];
const fullFloors = [];
for (let i = 0; i < runs; ++i) {
  const order = i % 2 === 0 ? ["program", "floor"] : ["floor", "program"];
  const pair = {};
  for (const which of order) {
    pair[which] = which === "program" ? await once((home) => writeLibrary(home, sessions)) : await once(undefined, floor);
  }
  const r = pair.program;
  full.push(r);
  fullFloors.push(pair.floor);
  const homeMs = r.ms + r.home.ready;
  console.log(
    `${sessions} sessions, run ${i + 1}: first answer ${r.ms.toFixed(0)} ms (${(r.ms / pair.floor.ms).toFixed(2)}x the floor's ${pair.floor.ms.toFixed(0)} ms), ` +
      `home ready ${r.home.ready.toFixed(0)} ms later, ${homeMs.toFixed(0)} ms after the start (${(homeMs / pair.floor.ms).toFixed(2)}x) ` +
      `(${r.home.rows} rows), lengths of the ${r.home.inView} rows in view shown ${r.home.lengths.toFixed(0)} ms after the first answer`,
  );
}
const ready = median(full.map((r) => r.home.ready));
console.log(
  `median of ${runs} with ${sessions} sessions: home ready ${ready.toFixed(0)} ms after the first answer (target 300 ms: ${(ready / 300).toFixed(2)}x), ` +
    `lengths in view ${median(full.map((r) => r.home.lengths)).toFixed(0)} ms, first answer ${median(full.map((r) => r.ms)).toFixed(0)} ms, ` +
    `floor ${median(fullFloors.map((r) => r.ms)).toFixed(0)} ms; program / floor ${median(full.map((r, i) => r.ms / fullFloors[i].ms)).toFixed(2)}x ` +
    `(first answer), ${median(full.map((r, i) => (r.ms + r.home.ready) / fullFloors[i].ms)).toFixed(2)}x (home ready; medians of the pairs)`,
);
