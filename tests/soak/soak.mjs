// A soak of the real window: drives the desktop program for a given time the way a student uses
// it (new sessions with a deck picked in GTK's file chooser, recordings with pauses, markers,
// slide flips and annotations, imports, local transcription with a generated model, playback,
// searches and index builds, model downloads from a loopback repository, file dialogs opened and
// cancelled, and page reloads while replies and events are under way), restarting the program
// whenever it ends, and keeping what a crash leaves: its exit status, its core dump and gdb's
// backtraces. Not a test: run it through run_soak.sh (see README.md next to it).
//
//   node soak.mjs --minutes 120 --out /work/soak-before
//
// Environment: TV_PROGRAM (the e2e test program, tessaverdin-e2e), TV_MODEL_GEN, a display and a
// session bus (run_under_x.sh). Writes to the output folder: soak.log (one line per step),
// summary.json (kept current), crashes/<n>/ (core, backtrace.txt, the program's last stderr).
import { execFile, execFileSync } from "node:child_process";
import { appendFileSync, existsSync, mkdirSync, readdirSync, renameSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:http";
import { join, resolve } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";

import { pickInChooser, windowNamed, xdotool } from "../e2e/chooser.mjs";
import { speechLikeWav } from "../e2e/fixtures.mjs";
import { makePdf, rasterise } from "../e2e/pdf_fixture.mjs";
import { App, INVOKE, until } from "../e2e/webdriver.mjs";

const run = promisify(execFile);
const here = new URL(".", import.meta.url).pathname;

function option(name, fallback) {
  const i = process.argv.indexOf(`--${name}`);
  return i >= 0 ? process.argv[i + 1] : fallback;
}
const minutes = Number(option("minutes", "10"));
const out = resolve(option("out", "soak-out"));
const seed = Number(option("seed", String(Date.now() % 100000)));
const program = process.env.TV_PROGRAM;
const modelGen = process.env.TV_MODEL_GEN;
const endAt = Date.now() + minutes * 60000;

mkdirSync(join(out, "crashes"), { recursive: true });
const logFile = join(out, "soak.log");
const log = (line) => {
  const text = `${new Date().toISOString()} ${line}`;
  appendFileSync(logFile, text + "\n");
  process.stdout.write(text + "\n");
};

// A small seeded generator, so that a run can be repeated step for step (--seed).
let state = seed || 1;
const random = () => {
  state = (state * 1103515245 + 12345) % 2147483648;
  return state / 2147483648;
};
const pick = (list) => list[Math.floor(random() * list.length)];

const summary = {
  started: new Date().toISOString(),
  minutes,
  seed,
  program,
  launches: 0,
  crashes: [],
  other_exits: [],
  cores_without_exit: [],
  steps: 0,
  failed_steps: 0,
  counts: {},
};
const saveSummary = () => {
  summary.now = new Date().toISOString();
  summary.hours = (Date.now() - Date.parse(summary.started)) / 3600000;
  summary.crashes_per_hour = summary.hours > 0 ? summary.crashes.length / summary.hours : 0;
  writeFileSync(join(out, "summary.json"), JSON.stringify(summary, null, 2));
};

// ---- What a student's home folder holds ----

function prepareHome(home) {
  const lectures = join(home, "Lectures");
  mkdirSync(lectures, { recursive: true });
  writeFileSync(
    join(lectures, "Optics.pdf"),
    makePdf([{ lines: ["Refraction and Snell's law", "Light bends at a boundary"] }, { image: rasterise(["Birefringence", "in calcite"]) }]),
  );
  writeFileSync(join(lectures, "lecture.wav"), speechLikeWav(6));
  const models = join(home, "Tessaverdin", ".models");
  mkdirSync(models, { recursive: true });
  execFileSync(modelGen, [join(models, "ggml-base.en.bin"), "--favour", "1000"]);
}

// A model repository on the loopback interface that serves tiny.en in pieces and refuses the rest.
async function modelRepository() {
  const body = Buffer.alloc(2 * 1024 * 1024, 7);
  const server = createServer(async (req, res) => {
    if (req.url === "/resolve/main/ggml-tiny.en.bin") {
      res.writeHead(200, { "Content-Length": body.length, "Content-Type": "application/octet-stream" });
      for (let at = 0; at < body.length; at += 256 * 1024) {
        res.write(body.subarray(at, at + 256 * 1024));
        await sleep(100);
      }
      res.end();
    } else {
      res.writeHead(403, { "Content-Type": "text/plain" });
      res.end("denied");
    }
  });
  await new Promise((r) => server.listen(0, "127.0.0.1", r));
  return { server, url: `http://127.0.0.1:${server.address().port}` };
}

// ---- The student's steps; each gets the WebDriver session and the run's context ----

const secondsOf = (text) => text.split(":").map(Number).reduce((a, b) => a * 60 + b, 0);
const blur = (s) => s.exec("document.activeElement && document.activeElement.blur(); return null");
const go = async (s, hash, ready) => {
  await s.exec("location.hash = arguments[0]; return null", hash);
  await s.waitElement("css selector", ready, 30000);
};
const chord = (s, mod, key) =>
  s.cmd("POST", "/actions", {
    actions: [{ type: "key", id: "keyboard", actions: [{ type: "keyDown", value: mod }, { type: "keyDown", value: key }, { type: "keyUp", value: key }, { type: "keyUp", value: mod }] }],
  });

async function openSession(s, ctx) {
  if (!ctx.session) return newSession(s, ctx);
  await go(s, ctx.session, "#session-title");
}

// A new session of a course with the deck picked in the file chooser.
async function newSession(s, ctx) {
  await go(s, "#/", "#new-course");
  ctx.n += 1;
  await s.exec("for (const id of ['new-course', 'new-name']) { const e = document.getElementById(id); if (e) e.value = ''; } return null");
  await s.type("#new-course", pick(["Physics", "Chemistry", "History"]));
  await s.type("#new-name", `Lecture ${ctx.n}`);
  await s.clickButton("Add documents…");
  await pickInChooser("Documents for the new session", join(ctx.home, "Lectures", "Optics.pdf"), () =>
    s.exec("const l = document.querySelector(\"[aria-label='Documents to import']\"); return l && l.textContent.includes('Optics.pdf');"),
  );
  await s.clickButton("Create session");
  await s.waitText("#session-title", (t) => t === `Lecture ${ctx.n}`, 30000);
  ctx.session = await s.exec("return location.hash.split('?')[0]");
  ctx.hasAudio = false;
  await s.waitElement("css selector", ".slide-page[data-page='1'][data-drawn='true']", 60000);
}

// Record with a pause; during the take a marker with a note, a slide flipped there and back, a
// highlight and a note on the slide; then stop.
async function record(s, ctx) {
  await openSession(s, ctx);
  await s.clickButton("Record");
  if (ctx.hasAudio) await s.clickButton(pick(["Start a new take", "Continue this recording"]));
  await s.waitText("[data-testid=rec-state]", (t) => t === "Recording", 30000);
  await s.waitText("[role=timer]", (t) => secondsOf(t) >= 2, 30000);
  await blur(s);
  await s.press("p");
  await s.waitText("[data-testid=rec-state]", (t) => t === "Paused", 30000);
  await sleep(500 + random() * 1500);
  await s.press("p");
  await s.waitText("[data-testid=rec-state]", (t) => t === "Recording", 30000);
  await s.type(".note-field", `note ${ctx.n}\uE007`);
  await blur(s);
  await s.press("m");
  await s.press("\uE00F");
  await s.waitElement("css selector", ".slide-page[data-page='2'][data-drawn='true']", 30000);
  await s.press("\uE00E");
  await s.waitElement("css selector", ".slide-page[data-page='1'][data-drawn='true']", 30000);
  const selected = await s.exec(`
    const span = [...document.querySelectorAll(".textLayer span")].find((e) => e.textContent.includes("Snell"));
    if (!span) return false;
    const r = document.createRange();
    r.selectNodeContents(span);
    getSelection().removeAllRanges();
    getSelection().addRange(r);
    return true;
  `);
  if (selected) {
    await s.clickButton("Highlight in yellow");
    await s.clickButton("Add note");
    await s.click(".note-catcher");
    await s.type("#note-draft", "Prisms split white light");
    await s.clickButton("Save note");
  }
  await s.waitText("[role=timer]", (t) => secondsOf(t) >= 5, 30000);
  await s.clickButton("Stop");
  await s.clickButton("Stop recording");
  await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded", 30000);
  ctx.hasAudio = true;
}

async function importAudio(s, ctx) {
  await openSession(s, ctx);
  await s.clickButton("Import audio file…");
  await pickInChooser("Audio file for this session", join(ctx.home, "Lectures", "lecture.wav"), () =>
    s.exec("const e = document.querySelector('.live-panel .ok'); return e && e.textContent.startsWith('Imported') ? e.textContent : null;"),
  );
  ctx.hasAudio = true;
}

// A file chooser opened and cancelled with Escape, on the home screen or the live screen.
async function cancelDialog(s, ctx) {
  const [hash, ready, button, title] = pick([
    ["#/", "#new-course", "Add documents…", "Documents for the new session"],
    [ctx.session ?? "#/", ctx.session ? "#session-title" : "#new-course", ctx.session ? "Import audio file…" : "Add documents…", ctx.session ? "Audio file for this session" : "Documents for the new session"],
  ]);
  await go(s, hash, ready);
  await s.clickButton(button);
  const id = await windowNamed(title);
  await sleep(random() * 1000);
  await until("the chooser to close", async () => {
    const left = await xdotool("search", "--onlyvisible", "--name", `^${title}$`).catch(() => "");
    if (!left) return true;
    await xdotool("windowfocus", "--sync", id).catch(() => {});
    await xdotool("key", "Escape").catch(() => {});
    return false;
  }, 30000);
}

async function transcribe(s, ctx) {
  if (!ctx.hasAudio) await importAudio(s, ctx);
  await openSession(s, ctx);
  await s.waitText("[data-testid=model-in-use]", (t) => t.includes("base.en"), 30000);
  await s.clickButton("Start transcription");
  // A session that has a transcript already asks first; the student goes on.
  const again = await s.waitElement("xpath", "//button[normalize-space()='Transcribe again']", 15000).catch(() => null);
  if (again) await s.clickButton("Transcribe again");
  if (random() < 0.3) {
    await sleep(500 + random() * 2000);
    await s.clickButton("Stop transcription").catch(() => {});
  }
  await s.waitText("[data-testid=transcription-outcome]", (t) => t.startsWith("Transcription finished") || t.startsWith("Stopped"), 300000);
}

async function play(s, ctx) {
  if (!ctx.hasAudio) await importAudio(s, ctx);
  await openSession(s, ctx);
  await s.waitElement("xpath", "//button[@aria-label='Play']", 30000);
  const at = () => s.exec("return Number(document.querySelector('.scrubber').value)");
  await s.exec("document.querySelector('.scrubber').scrollIntoView({ block: 'center' }); return null");
  await blur(s);
  const before = await at();
  await s.press("\uE00D");
  await until("playback to move", async () => (await at()) !== before, 60000);
  await s.press("\uE00D");
  await s.waitElement("xpath", "//button[@aria-label='Play']", 30000);
}

async function search(s, ctx) {
  await go(s, "#/", "#new-course");
  await blur(s);
  await chord(s, "\uE009", "k");
  await s.waitText("#search-title", (t) => t === "Search", 30000);
  if (random() < 0.5) {
    const build = await s.find("xpath", "//button[not(@disabled) and (normalize-space()='Build search index' or normalize-space()='Rebuild index')]").catch(() => null);
    if (build) {
      await s.cmd("POST", `/element/${build}/click`, {});
      await s.waitText("[aria-label='Search index']", (t) => t.includes("Index ready"), 180000);
    }
  }
  await s.exec("const q = document.getElementById('search-query'); q.value = ''; q.focus(); return null");
  const query = pick(["snell", "refraction", "prisms", "note", "birefringence"]);
  await s.type("#search-query", `${query}\uE007`);
  // Hits, "Nothing found for “…”", or a refusal: any answer to this query.
  await until("the search to answer", () =>
    s.exec("return document.querySelector('[role=alert]') !== null || document.querySelector('main, body').textContent.includes('“' + arguments[0] + '”')", query), 60000);
}

async function downloadModel(s, ctx) {
  await go(s, "#/models", "[data-model='ggml-tiny.en.bin'] button");
  const label = await s.text("[data-model='ggml-tiny.en.bin'] button");
  if (label === "Download" || label === "Try again") {
    await s.click("[data-model='ggml-tiny.en.bin'] button");
    await s.waitText("[data-model='ggml-tiny.en.bin'] .badge", (t) => t === "Downloaded", 120000);
  } else {
    // Only tiny.en's own Delete: the generated base.en has one too, and transcriptions need it.
    const del = await s.waitElement("xpath", "//*[@data-model='ggml-tiny.en.bin']//button[normalize-space()='Delete']", 30000);
    await s.cmd("POST", `/element/${del}/click`, {});
    await s.clickButton("Delete model");
    await s.waitText("[data-model='ggml-tiny.en.bin'] button", (t) => t === "Download", 30000);
  }
}

// Reloads the page again and again while calls are under way (answered and slow ones) and, on a
// session's screen during a take, while the recording's events arrive.
async function reloadWhileBusy(s, ctx) {
  const recording = ctx.session && random() < 0.5;
  if (recording) {
    await openSession(s, ctx);
    await s.clickButton("Record");
    if (ctx.hasAudio) await s.clickButton("Continue this recording");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recording", 30000);
    ctx.hasAudio = true;
  }
  for (let i = 0; i < 5 + Math.floor(random() * 10); i++) {
    await s.exec(`
      for (let i = 0; i < 30; i++) {
        const cmd = ["recording_state", "current_time_ms", "list_sessions", "get_current_session", "search_index_status"][i % 5];
        window.postMessage({ __tv: "call", id: 2e9 + i, cmd, args: {} }, "/");
      }
      setTimeout(() => location.reload(), arguments[0]);
      return null;
    `, Math.floor(random() * 50));
    await sleep(100 + random() * 400);
    await until("the page after a reload", () => s.exec("return document.body && document.body.dataset.ready === 'true'").catch(() => false), 60000);
  }
  if (recording) {
    // The page after reloads must still drive the take.
    await openSession(s, ctx);
    await s.clickButton("Stop");
    await s.clickButton("Stop recording");
    await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded", 30000);
  }
}

const steps = { newSession, record, importAudio, cancelDialog, transcribe, play, search, downloadModel, reloadWhileBusy };
// How often each comes up in a cycle of a student's use.
const weights = { newSession: 1, record: 3, importAudio: 1, cancelDialog: 3, transcribe: 1, play: 2, search: 2, downloadModel: 1, reloadWhileBusy: 3 };

// ---- Crashes ----

// The executable a core belongs to, as the kernel wrote it into the core's notes.
async function executableOf(core) {
  try {
    const { stdout } = await run("file", ["-b", core]);
    const m = /execfn: '([^']+)'/.exec(stdout) ?? /from '([^' ]+)/.exec(stdout);
    return m ? m[1] : program;
  } catch {
    return program;
  }
}

// Moves the cores a launch left into crashes/<n>/ with gdb's backtraces of all threads.
async function keepCores(coreDir, what) {
  if (!existsSync(coreDir)) return [];
  const kept = [];
  for (const f of readdirSync(coreDir).filter((f) => f.startsWith("core"))) {
    const n = summary.crashes.length + summary.cores_without_exit.length + kept.length + 1;
    const dir = join(out, "crashes", String(n).padStart(3, "0"));
    mkdirSync(dir, { recursive: true });
    const core = join(dir, f);
    renameSync(join(coreDir, f), core);
    const exe = await executableOf(core);
    let bt = "";
    try {
      const { stdout, stderr } = await run(
        "gdb",
        ["-batch", "-nx", "-ex", "set pagination off", "-ex", "info signal SIGSEGV", "-ex", "bt 60", "-ex", "thread apply all bt 40", exe, core],
        { maxBuffer: 64 * 1024 * 1024, timeout: 600000 },
      );
      bt = stdout + stderr;
    } catch (e) {
      bt = `gdb failed: ${e.message}\n${e.stdout ?? ""}${e.stderr ?? ""}`;
    }
    writeFileSync(join(dir, "backtrace.txt"), `${what}\nexecutable: ${exe}\n\n${bt}`);
    kept.push({ dir, exe });
  }
  return kept;
}

// ---- The run ----

const ctx = { n: 0, session: null, hasAudio: false, home: null };
const repo = await modelRepository();
let app = null;
let coreDir = null;
let cyclesInHome = 0;

async function launch() {
  if (!ctx.home || cyclesInHome >= 8) {
    // A fresh home now and then, so that an index build does not grow with the run.
    ctx.home = join(out, "homes", `home-${Date.now()}`);
    mkdirSync(ctx.home, { recursive: true });
    prepareHome(ctx.home);
    ctx.session = null;
    ctx.hasAudio = false;
    cyclesInHome = 0;
  }
  summary.launches += 1;
  coreDir = join(out, "cores-in-progress", `launch-${summary.launches}`);
  mkdirSync(coreDir, { recursive: true });
  app = await App.start({
    home: ctx.home,
    launcher: join(here, "launch_watched.sh"),
    env: {
      TV_SOAK_CORE_DIR: coreDir,
      TV_E2E_MODEL_REPOSITORY: repo.url,
      TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }),
      XDG_CONFIG_HOME: "",
      XDG_DATA_HOME: "",
    },
  });
  log(`launch ${summary.launches} pid ${app.programPid()} home ${ctx.home}`);
}

// After a launch ended (or was ended): counts a crash, keeps its cores and backtraces.
async function afterLaunch(reason) {
  const status = app.exitStatus();
  const driverLog = app.driverLog.slice(-20000);
  await app.stop({ keepHome: true }).catch(() => {});
  const cores = await keepCores(coreDir, `launch ${summary.launches}, exit ${status}, ${reason}`);
  for (const c of cores) writeFileSync(join(c.dir, "driver-and-program-stderr.txt"), driverLog);
  const entry = { at: new Date().toISOString(), launch: summary.launches, status, reason, cores: cores.map((c) => `${c.dir} (${c.exe})`) };
  if (status !== null && status >= 128) {
    summary.crashes.push(entry);
    log(`CRASH launch ${summary.launches} exit ${status} (${reason}); cores: ${entry.cores.join(", ") || "none"}`);
  } else if (status !== null) {
    summary.other_exits.push(entry);
    log(`program ended with ${status} (${reason})`);
  } else if (cores.length) {
    summary.cores_without_exit.push(entry);
    log(`cores of a helper process at launch ${summary.launches}: ${entry.cores.join(", ")}`);
  }
  rmSync(coreDir, { recursive: true, force: true });
  saveSummary();
}

log(`soak for ${minutes} min, seed ${seed}, program ${program}`);
saveSummary();
const bag = Object.entries(weights).flatMap(([k, w]) => Array(w).fill(k));
while (Date.now() < endAt) {
  try {
    if (!app) await launch();
  } catch (e) {
    log(`launch failed: ${e.message.split("\n")[0]}`);
    if (app) await afterLaunch("launch failed");
    app = null;
    await sleep(5000);
    continue;
  }
  cyclesInHome += 1;
  let failedInARow = 0;
  // One cycle: the steps in a random order.
  const order = [...bag].sort(() => random() - 0.5);
  for (const name of order) {
    if (Date.now() >= endAt) break;
    const t0 = Date.now();
    summary.steps += 1;
    summary.counts[name] = (summary.counts[name] ?? 0) + 1;
    let timer;
    try {
      await Promise.race([
        steps[name](app.session, ctx),
        new Promise((_, reject) => (timer = setTimeout(() => reject(new Error("step took over 8 minutes")), 480000))),
      ]);
      log(`ok ${name} ${Date.now() - t0} ms`);
      failedInARow = 0;
    } catch (e) {
      summary.failed_steps += 1;
      failedInARow += 1;
      log(`FAILED ${name} after ${Date.now() - t0} ms: ${String(e.message).split("\n")[0].slice(0, 300)}`);
      await app.session.shot?.(`failed-${summary.steps}-${name}`).catch(() => {});
      // A chooser left open would take the next step's keys.
      await xdotool("key", "Escape").catch(() => {});
    } finally {
      clearTimeout(timer);
    }
    saveSummary();
    if (app.exitStatus() !== null) {
      await afterLaunch(`during ${name}`);
      app = null;
      break;
    }
    if (failedInARow >= 3) {
      log("three steps failed in a row: restarting the program");
      await afterLaunch("restarted by the soak after failures");
      app = null;
      break;
    }
  }
  saveSummary();
}
if (app) await afterLaunch("end of the soak");
repo.server.close();
summary.ended = new Date().toISOString();
saveSummary();
log(`done: ${summary.launches} launches, ${summary.crashes.length} crashes, ${summary.failed_steps} of ${summary.steps} steps failed`);
process.exit(0);
