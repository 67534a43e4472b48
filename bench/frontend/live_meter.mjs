// Live-screen benchmark: what the page costs while a take runs, with a 30-page deck on screen and
// without one. A session records 48 kHz stereo from the fake input in the real window (1280x800);
// the CPU time of the program (recorder, asset server) and of its WebKit web process (the page)
// is read from /proc over the same stretch, first with the session screen open and nothing
// recording (the idle floor), then recording, then playing the take back. The two kinds of
// session alternate in one run (no deck, deck, no deck, deck), each in a program of its own, so a
// drift of a shared machine falls on both. The page also counts what it drew while recording: the
// slide canvases (pdf.js renders) and the level meter's readings (one request for audio.wav's
// tail each).
//
//   run under tests/e2e/run_under_x.sh with TV_PROGRAM set; SECONDS_EACH sets each phase's
//   length (20 s by default), ROUNDS the number of alternations (2), KINDS the kinds measured
//   ("none,deck"); PAGE_CSS a style sheet added to the page before it is measured, to find what
//   costs by hiding one part at a time (".level { visibility: hidden }")
import { readFileSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";

import { makePdf } from "../../tests/e2e/pdf_fixture.mjs";
import { App, invokeInOrder, until } from "../../tests/e2e/webdriver.mjs";
import { children } from "../proc_memory.mjs";

const seconds = Number(process.env.SECONDS_EACH ?? 20);
const rounds = Number(process.env.ROUNDS ?? 2);
const kinds = (process.env.KINDS ?? "none,deck").split(",");
const mic = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 2, sample_rate: 48000, format: "F32", signal: "sine" }) };
const tick = 100; // USER_HZ on Linux
const settleMs = 8000;
const pages = 30;

const deck = makePdf(
  Array.from({ length: pages }, (_, i) => ({
    lines: [`Lecture 4, slide ${i + 1}`, "Thermodynamics: the second law", "Entropy of an isolated system never decreases", `Example ${i + 1}: a heat engine`, "Carnot efficiency 1 - Tc/Th"],
    size: 24,
  })),
);

// User plus system CPU seconds of a process so far.
function cpu(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(f[11]) + Number(f[12])) / tick;
}

const loadavg = () => readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");

// What the page counts: slide drawings begun (PageView's and the thumbnails' marks) and the
// meter's requests for the recording.
const COUNTERS = `return [performance.getEntriesByName("slide-draw").length, window.__requests || 0]`;

async function phase(s, pids) {
  const c0 = pids.map(cpu);
  const [d0, r0] = await s.exec(COUNTERS);
  await sleep(seconds * 1000);
  const c1 = pids.map(cpu);
  const [d1, r1] = await s.exec(COUNTERS);
  return { cpu: c1.map((c, i) => (c - c0[i]) / seconds), draws: (d1 - d0) / seconds, reads: (r1 - r0) / seconds };
}

// One program with one session of the kind: its idle floor, then recording, then playing.
async function measure(kind) {
  let meta;
  const app = await App.start({
    env: mic,
    prepare: async (home) => {
      const args = { course: "Physics", documentPaths: [], name: kind === "deck" ? "With a deck" : "Without a deck" };
      if (kind === "deck") {
        const pdf = join(home, "Thermodynamics.pdf");
        writeFileSync(pdf, deck);
        args.documentPaths = [pdf];
      }
      const [c] = await invokeInOrder(home, [{ cmd: "create_session", args }]);
      if (!c.ok) throw new Error(`create_session: ${JSON.stringify(c)}`);
      meta = c.ok;
    },
  });
  try {
    const s = app.session;
    await s.cmd("POST", "/window/rect", { width: 1280, height: 800 });
    await s.exec(`
      const real = window.fetch.bind(window);
      window.__requests = 0;
      window.fetch = (input, init) => {
        if (String(input && input.url ? input.url : input).includes("audio.wav")) window.__requests++;
        return real(input, init);
      };
      location.hash = arguments[0];
      return null;`, `#/session/${encodeURIComponent(meta.course)}/${encodeURIComponent(meta.session_id)}`);
    await s.waitElement("css selector", "#session-title");
    if (process.env.PAGE_CSS)
      await s.exec("const st = document.createElement('style'); st.textContent = arguments[0]; document.head.append(st); return null", process.env.PAGE_CSS);
    if (kind === "deck") await s.waitElement("css selector", ".slide-page[data-page='1'][data-drawn='true']");
    await sleep(settleMs);
    const pid = app.programPid();
    const web = children(pid).find((p) => p.comm.startsWith("WebKitWebProces"));
    const pids = [pid, web.pid];
    const idle = await phase(s, pids);
    await s.clickLiveControl("Record");
    await s.waitElement("css selector", "meter[aria-label='Input level']");
    await until("the take's clock", () => s.exec("return document.body.innerText.includes('Recording')"));
    await sleep(settleMs);
    const rec = await phase(s, pids);
    // The take stopped and played back from its start on the same screen (the recording is
    // longer than the phase, so it plays throughout).
    await s.clickLiveControl("Stop");
    await s.clickButton("Stop recording");
    await s.waitElement("xpath", "//button[@aria-label='Play']");
    await s.clickButton("Play");
    await until("the player to move", () => s.exec("return Number(document.querySelector('.scrubber').value) > 500"), 60000);
    const play = await phase(s, pids);
    const playing = await s.exec("const a = document.querySelector('.player audio'); return !!a && !a.paused && !a.ended");
    if (!playing) throw new Error("the recording stopped playing before the phase ended");
    return { idle, rec, play, load: loadavg() };
  } finally {
    await app.stop();
  }
}

const runs = Object.fromEntries(kinds.map((k) => [k, []]));
for (let i = 0; i < rounds; i++) {
  for (const k of kinds) {
    const r = await measure(k);
    runs[k].push(r);
    const p = (x) => `${(x * 100).toFixed(1)} %`;
    console.log(
      `round ${i + 1}, ${k === "deck" ? `${pages}-page deck` : "no deck"} (load ${r.load}): page idle ${p(r.idle.cpu[1])}, recording ${p(r.rec.cpu[1])}, playing ${p(r.play.cpu[1])}; program idle ${p(r.idle.cpu[0])}, recording ${p(r.rec.cpu[0])}, playing ${p(r.play.cpu[0])}; slide drawings ${r.rec.draws.toFixed(2)}/s recording, ${r.idle.draws.toFixed(2)}/s idle; meter reads ${r.rec.reads.toFixed(2)}/s`,
    );
  }
}

const avg = (xs) => xs.reduce((a, b) => a + b, 0) / xs.length;
const pct = (x) => `${(x * 100).toFixed(1)} %`;
const row = (k) => {
  const rs = runs[k];
  return {
    pageRec: avg(rs.map((r) => r.rec.cpu[1])),
    pageIdle: avg(rs.map((r) => r.idle.cpu[1])),
    pagePlay: avg(rs.map((r) => r.play.cpu[1])),
    progPlay: avg(rs.map((r) => r.play.cpu[0])),
    progRec: avg(rs.map((r) => r.rec.cpu[0])),
    progIdle: avg(rs.map((r) => r.idle.cpu[0])),
    draws: avg(rs.map((r) => r.rec.draws)),
    reads: avg(rs.map((r) => r.rec.reads)),
  };
};
console.log(`load average at the end ${loadavg()}; ${seconds} s each phase, ${rounds} rounds alternated`);
console.log(`| | page recording | page playing | page idle | program recording | program playing | program idle | slide drawings while recording | meter reads |`);
console.log(`|---|---|---|---|---|---|---|---|---|`);
for (const k of kinds) {
  const r = row(k);
  console.log(`| ${k === "deck" ? `${pages}-page deck` : "no deck"} | ${pct(r.pageRec)} | ${pct(r.pagePlay)} | ${pct(r.pageIdle)} | ${pct(r.progRec)} | ${pct(r.progPlay)} | ${pct(r.progIdle)} | ${r.draws.toFixed(2)}/s | ${r.reads.toFixed(2)}/s |`);
}
if (kinds.includes("deck") && kinds.includes("none")) {
  const ratio = row("deck").pageRec / Math.max(row("none").pageRec, 1e-9);
  console.log(`page recording with a deck / without: ${ratio.toFixed(2)}x (goal <= 1.3x); without a deck ${pct(row("none").pageRec)} (goal < 10 %)`);
}
