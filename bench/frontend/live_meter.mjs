// Input-level benchmark: what the live screen's level meter costs while a take runs. A session
// records 48 kHz stereo from the fake input in the real window; for the same stretch of time the
// CPU time of the program (recorder, asset server) and of its WebKit web process (the page) is
// read from /proc, first with the meter reading audio.wav's tail as it does, then with its reads
// answered at once without touching the file (the page's fetch of that file refused), which is
// the same screen without the meter's cost, each twice in turn. Also the meter's reads and
// requests per second.
//
//   run under tests/e2e/run_under_x.sh with TV_PROGRAM set; SECONDS_EACH sets each phase's length
import { readFileSync } from "node:fs";
import { setTimeout as sleep } from "node:timers/promises";

import { App } from "../../tests/e2e/webdriver.mjs";
import { children } from "../proc_memory.mjs";

const seconds = Number(process.env.SECONDS_EACH ?? 20);
const mic = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 2, sample_rate: 48000, format: "F32", signal: "sine" }) };
const tick = 100; // USER_HZ on Linux
const settleMs = 8000;

// User plus system CPU seconds of a process so far.
function cpu(pid) {
  const stat = readFileSync(`/proc/${pid}/stat`, "utf8");
  const f = stat.slice(stat.lastIndexOf(")") + 2).split(" ");
  return (Number(f[11]) + Number(f[12])) / tick;
}

// The phases' figures averaged.
function mean(phases) {
  const avg = (f) => phases.reduce((t, p) => t + f(p), 0) / phases.length;
  return { cpu: phases[0].cpu.map((_, i) => avg((p) => p.cpu[i])), reads: avg((p) => p.reads), requests: avg((p) => p.requests), wait: avg((p) => p.wait) };
}

async function phase(s, pids) {
  const requests = () => s.exec("return [window.__requests || 0, window.__waited || 0]");
  const c0 = pids.map(cpu);
  const [r0, w0] = await requests();
  await sleep(seconds * 1000);
  const c1 = pids.map(cpu);
  const [r1, w1] = await requests();
  // A reading is one request: the end of the file as a suffix range.
  return { cpu: c1.map((c, i) => (c - c0[i]) / seconds), reads: (r1 - r0) / seconds, requests: (r1 - r0) / seconds, wait: r1 > r0 ? (w1 - w0) / (r1 - r0) : 0 };
}

const app = await App.start({ env: mic });
try {
  const s = app.session;
  await s.createSession("Physics", "Level meter");
  // Counts the page's requests for the recording; `__refuse` answers them at once instead.
  await s.exec(`
    const real = window.fetch.bind(window);
    window.__requests = 0;
    window.fetch = (input, init) => {
      const url = String(input && input.url ? input.url : input);
      if (url.includes("audio.wav")) {
        window.__requests++;
        if (window.__refuse) return Promise.reject(new Error("refused"));
        const t0 = performance.now();
        return real(input, init).then((r) => r.arrayBuffer().then((b) => {
          window.__waited = (window.__waited || 0) + performance.now() - t0;
          return new Response(b, { status: r.status, headers: r.headers });
        }));
      }
      return real(input, init);
    };
    return null;`);
  await s.clickButton("Record");
  await s.waitElement("css selector", "meter[aria-label='Input level']");
  // The new session's first screen (its lists, the PDF library started early) is done by then.
  await sleep(settleMs);
  const pid = app.programPid();
  const web = children(pid).find((p) => p.comm.startsWith("WebKitWebProces"));
  const pids = [pid, web.pid];
  const load = readFileSync("/proc/loadavg", "utf8").split(" ").slice(0, 3).join(" ");
  // With the meter and without it in turn, twice, so a drift of the machine falls on both.
  const ons = [];
  const offs = [];
  for (let i = 0; i < 2; i++) {
    await s.exec("window.__refuse = false; return null");
    ons.push(await phase(s, pids));
    await s.exec("window.__refuse = true; return null");
    offs.push(await phase(s, pids));
  }
  const on = mean(ons);
  const off = mean(offs);
  const pct = (x) => `${(x * 100).toFixed(1)} %`;
  console.log(`load average ${load}; ${seconds} s each, twice`);
  console.log(`| | meter reading | meter's reads refused | difference |`);
  console.log(`|---|---|---|---|`);
  console.log(`| program CPU | ${pct(on.cpu[0])} | ${pct(off.cpu[0])} | ${pct(on.cpu[0] - off.cpu[0])} |`);
  console.log(`| page (web process) CPU | ${pct(on.cpu[1])} | ${pct(off.cpu[1])} | ${pct(on.cpu[1] - off.cpu[1])} |`);
  console.log(`| readings per second | ${on.reads.toFixed(2)} | — | |`);
  console.log(`| requests per second | ${on.requests.toFixed(2)} | — | |`);
  console.log(`| mean time to answer a request | ${on.wait.toFixed(0)} ms | — | |`);
} finally {
  await app.stop();
}
