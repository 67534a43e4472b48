// Search in the real window: the time from a query sent on the search screen (the form's submit)
// to its results in the page, over the search benchmark's generated tree (SESSIONS, default 500)
// with the index built beforehand by the headless driver. Each query runs ITERATIONS times
// (default 30), alternating with the others so that no answer is already on screen; prints p50,
// p95 and max per query against the target of 100 ms.
//
//   cmake --build build --target bench-search-window      (or run under tests/e2e/run_under_x.sh
//   with TV_PROGRAM and TV_GEN_TREE set; WORK names a folder to keep the tree between runs)
import { execFileSync } from "node:child_process";
import { existsSync, mkdirSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";

import { App, invokeInOrder } from "../../tests/e2e/webdriver.mjs";

const sessions = Number(process.env.SESSIONS ?? 500);
const iterations = Number(process.env.ITERATIONS ?? 30);
const home = process.env.WORK ?? join(tmpdir(), `tv-bench-search-window-${sessions}`);

const queries = [
  ["rare term", "quasarfluxion", {}],
  ["phrase", '"spectral decomposition theorem"', {}],
  ["common terms", "babe bibe", {}],
  ["course filter", "babe", { course: "Physics" }],
  ["notes only", "babe", { only: "Notes" }],
];

// The tree is kept between runs; its index is built again when this program cannot search it
// (none yet, or one of an earlier format).
if (!existsSync(join(home, "Tessaverdin"))) {
  mkdirSync(home, { recursive: true });
  console.log(`writing ${sessions} sessions into ${home} …`);
  execFileSync(process.env.TV_GEN_TREE, [join(home, "Tessaverdin"), String(sessions)], { stdio: "inherit" });
}
const [probe] = await invokeInOrder(home, [{ cmd: "search_hybrid", args: { query: "babe" } }]);
if (!probe.ok) {
  console.log(`building the index (${probe.err}) …`);
  const [built] = await invokeInOrder(home, [{ cmd: "build_search_index", args: {} }]);
  if (!built?.ok) throw new Error(`index build failed: ${JSON.stringify(built)}`);
  console.log(`index: ${built.ok.total_chunks} passages of ${built.ok.sessions_indexed} sessions`);
}

// Sends `q` with the screen's own form and resolves with the milliseconds until the result count
// (or the empty or failure state) that names it is in the page.
const MEASURE = `
  const [q, done] = arguments;
  const input = document.getElementById("search-query");
  const out = document.querySelector(".search-results");
  const named = () => {
    const failed = out.querySelector(".failure");
    if (failed !== null) return failed.textContent;
    const el = out.querySelector(".result-count, .state");
    return el !== null && el.textContent.includes("“" + q + "”") ? el.textContent : null;
  };
  const t0 = performance.now();
  input.value = q;
  input.dispatchEvent(new Event("input", { bubbles: true }));
  document.querySelector("form[role=search]").requestSubmit();
  const mo = new MutationObserver(() => {
    const text = named();
    if (text !== null) {
      mo.disconnect();
      done({ ms: performance.now() - t0, text });
    }
  });
  mo.observe(out, { subtree: true, childList: true, characterData: true });
`;

// Sets the filters through the screen's controls.
const FILTER = `
  const [course, only, done] = arguments;
  const sel = document.querySelector(".search-filters select");
  sel.value = course ?? "";
  sel.dispatchEvent(new Event("change", { bubbles: true }));
  for (const label of document.querySelectorAll(".source-filter label")) {
    const box = label.querySelector("input");
    const want = only === null || label.textContent.trim() === only;
    if (box.checked !== want) box.click();
  }
  // The filter changes search by themselves; wait until those answers are in, so that the
  // measured query does not queue behind them.
  let quiet = 0;
  const poll = setInterval(() => {
    quiet = document.querySelector(".search-results .state.loading") === null ? quiet + 1 : 0;
    if (quiet >= 3) {
      clearInterval(poll);
      done();
    }
  }, 50);
`;

const app = await App.start({ home, env: { XDG_CONFIG_HOME: "", XDG_DATA_HOME: "" } });
try {
  const s = app.session;
  await s.exec("location.hash = '#/search'; return null");
  await s.waitText("[aria-label='Search index']", (t) => t.includes("Index ready"), 60000);
  const times = new Map(queries.map(([name]) => [name, []]));
  const counts = new Map();
  // One warm-up round, then the measured ones.
  for (let round = 0; round <= iterations; ++round) {
    for (const [name, q, f] of queries) {
      await s.execAsync(FILTER, f.course ?? null, f.only ?? null);
      const r = await s.execAsync(MEASURE, q);
      if (round > 0) times.get(name).push(r.ms);
      counts.set(name, r.text);
    }
  }
  const pct = (xs, p) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * p))];
  console.log(`\n${sessions} sessions, ${iterations} runs per query, window ${await s.exec("return innerWidth + 'x' + innerHeight")}`);
  console.log("| query | answer | p50 | p95 | max | target 100 ms |");
  console.log("|---|---|---:|---:|---:|---|");
  for (const [name] of queries) {
    const xs = times.get(name);
    const p95 = pct(xs, 0.95);
    console.log(`| ${name} | ${counts.get(name)} | ${pct(xs, 0.5).toFixed(1)} ms | ${p95.toFixed(1)} ms | ${Math.max(...xs).toFixed(1)} ms | ${p95 < 100 ? "met" : "missed"} (${(p95 / 100).toFixed(2)}x) |`);
  }
} finally {
  await app.stop({ keepHome: true });
}
