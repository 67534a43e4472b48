// Another local program floods the window's loopback media server with connections while the
// window's descriptor limit is low: kept-alive answers, GETs given up after their head, requests
// without the secret, connections that say nothing, and some held open and idle. Every one of
// them gives its handles back, so the program still answers commands and records afterwards.
import assert from "node:assert/strict";
import { execFileSync } from "node:child_process";
import { readdirSync, statSync } from "node:fs";
import { connect } from "node:net";
import { join } from "node:path";
import { test } from "node:test";

import { App, INVOKE, until } from "./webdriver.mjs";

const microphone = { TESSAVERDIN_FAKE_AUDIO_INPUT: JSON.stringify({ channels: 1, sample_rate: 16000, format: "I16", signal: "sine" }) };
const limit = 256;

function descriptors(pid) {
  return readdirSync(`/proc/${pid}/fd`).length;
}

// One connection that sends `request` (nothing when empty), takes the first piece of the answer
// and hangs up; `hold` keeps it open instead, for the caller to end.
function connection(port, request, hold = false) {
  return new Promise((resolve) => {
    const sock = connect(port, "127.0.0.1");
    let settled = false;
    const done = () => {
      if (settled) return;
      settled = true;
      if (!hold) sock.destroy();
      resolve(sock);
    };
    sock.setTimeout(10000, () => {
      sock.destroy();
      done();
    });
    sock.on("error", done);
    sock.on("close", done);
    sock.on("connect", () => {
      if (hold) return done();
      if (!request) return done();
      sock.write(request);
    });
    sock.on("data", done);
  });
}

async function recordBriefly(s, course, name) {
  await s.createSession(course, name);
  await s.clickButton("Record");
  await s.waitText("[data-testid=rec-state]", (t) => t === "Recording");
  await s.waitText("[role=timer]", (t) => t !== "0:00");
  await s.clickButton("Stop");
  await s.clickButton("Stop recording");
  await s.waitText("[data-testid=rec-state]", (t) => t === "Recorded");
}

test("a flood of media connections past the descriptor limit leaves the program answering and recording", async () => {
  const app = await App.start({ env: microphone });
  try {
    const s = app.session;
    await recordBriefly(s, "Physics", "Before");
    const wav = join(await s.sessionDir(app.home, "Physics"), "audio.wav");
    const media = await s.exec("return document.querySelector('meta[name=tessaverdin-media]').content");
    const { host, port, pathname } = new URL(media);
    const pid = app.programPid();
    const before = descriptors(pid);
    assert.ok(before < limit / 2, `${before} descriptors open at the start`);
    execFileSync("prlimit", ["--pid", String(pid), `--nofile=${limit}:`]);

    const good = `${pathname}${encodeURIComponent(wav)}`;
    const kinds = [
      `GET ${good} HTTP/1.1\r\nHost: ${host}\r\nRange: bytes=0-99\r\n\r\n`,
      `GET ${good} HTTP/1.1\r\nHost: ${host}\r\n\r\n`,
      `GET /${encodeURIComponent(wav)} HTTP/1.1\r\nHost: ${host}\r\n\r\n`,
      "",
    ];
    // Four times the limit, forty at a time.
    const total = limit * 4;
    for (let i = 0; i < total; i += 40) {
      await Promise.all(Array.from({ length: 40 }, (_, k) => connection(Number(port), kinds[(i + k) % kinds.length])));
    }
    const held = await Promise.all(Array.from({ length: 100 }, () => connection(Number(port), "", true)));
    try {
      await until("the server to let idle connections go", () => descriptors(pid) <= before + 8, 30000);
    } finally {
      for (const sock of held) sock.destroy();
    }

    const answer = await s.execAsync(INVOKE, "list_courses", {});
    assert.deepEqual(answer.ok, ["Physics"], JSON.stringify(answer));
    await s.click(".topnav a[href='#/']");
    await recordBriefly(s, "Physics", "After");
    const after = join(await s.sessionDir(app.home, "Physics"), "audio.wav");
    assert.ok(statSync(after).size > 44, "the take after the flood holds audio");
    await s.shot("recorded-after-media-flood");
  } finally {
    await app.stop();
  }
});
