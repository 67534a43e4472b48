// The real program in a real window (Xvfb), driven through WebKitWebDriver. Each test starts its
// own program with its own home folder; run_under_x.sh gives the whole file a private display and
// session bus.
import assert from "node:assert/strict";
import { mkdtempSync, writeFileSync, mkdirSync, rmSync, symlinkSync } from "node:fs";
import { tmpdir } from "node:os";
import { join } from "node:path";
import { test } from "node:test";

import { App, INVOKE, invokeInOrder, runProgram, until } from "./webdriver.mjs";

test("the page loads from the app origin and root_dir answers through the bridge", async () => {
  const app = await App.start(async (home) => {
    const r = await invokeInOrder(home, [
      { cmd: "create_session", args: { course: "Linear Algebra", documentPaths: [], name: "Eigenvalues" } },
    ]);
    assert.ok(r[0].ok, JSON.stringify(r));
  });
  try {
    const s = app.session;
    assert.equal(await s.url(), "app://localhost/index.html");
    assert.equal(await s.exec("return location.origin"), "app://localhost");
    const root = await s.execAsync(INVOKE, "root_dir", {});
    assert.deepEqual(root, { __tv: "reply", id: root.id, ok: join(app.home, "Tessaverdin") });
    await s.waitText("#data-root", (t) => t === join(app.home, "Tessaverdin"));
    // The first page lists the courses and their sessions through the real commands (the
    // sessions of a course come in a moment after the course itself).
    await s.waitText(".course h3", (t) => t === "Linear Algebra");
    await s.waitText(".session-name", (t) => t === "Eigenvalues");
    const unknown = await s.execAsync(INVOKE, "no_such_command", {});
    assert.equal(unknown.err, "Command no_such_command not found");
    const plugin = await s.execAsync(INVOKE, "plugin:store|get", {});
    assert.equal(plugin.err, "Command plugin:store|get not allowed by ACL");
    const png = await s.screenshot();
    assert.equal(png.subarray(1, 4).toString(), "PNG");
    if (process.env.TV_E2E_SCREENSHOT) writeFileSync(process.env.TV_E2E_SCREENSHOT, png);
  } finally {
    await app.stop();
  }
});

test("an injected inline script is blocked by the page's policy", async () => {
  const app = await App.start();
  try {
    const r = await app.session.execAsync(`
      const done = arguments[arguments.length - 1];
      document.addEventListener("securitypolicyviolation", (e) => done({ directive: e.violatedDirective, ran: window.__inlineRan === true }), { once: true });
      const s = document.createElement("script");
      s.textContent = "window.__inlineRan = true;";
      document.body.appendChild(s);
    `);
    assert.equal(r.ran, false);
    assert.match(r.directive, /^script-src/);
  } finally {
    await app.stop();
  }
});

test("a main-frame navigation away from the app origin is refused", async () => {
  const app = await App.start();
  try {
    await app.session.exec("location.href = 'http://127.0.0.1:9/elsewhere'; return null;");
    // Give the refused load time to be attempted, then make sure the app page is still there.
    await app.session.execAsync("setTimeout(arguments[0], 1500)");
    assert.equal(await app.session.url(), "app://localhost/index.html");
    const root = await app.session.execAsync(INVOKE, "root_dir", {});
    assert.equal(root.ok, join(app.home, "Tessaverdin"));
  } finally {
    await app.stop();
  }
});

test("the asset scheme serves data-root files with ranges and refuses everything else", async () => {
  const app = await App.start();
  try {
    const root = join(app.home, "Tessaverdin");
    mkdirSync(join(root, "Course", "s1"), { recursive: true });
    writeFileSync(join(root, "Course", "s1", "audio.wav"), "0123456789");
    const outside = join(app.home, "secret.txt");
    writeFileSync(outside, "secret");
    symlinkSync(outside, join(root, "Course", "s1", "link.txt"));
    const url = (p) => "asset://localhost/" + encodeURIComponent(p);
    const got = await app.session.execAsync(`
      const [urls, done] = arguments;
      Promise.all(urls.map(async ([u, range]) => {
        try {
          const r = await fetch(u, range ? { headers: { Range: range } } : {});
          return [r.status, await r.text(), r.headers.get("content-range")];
        } catch (e) {
          return ["error", String(e), null];
        }
      })).then(done);
    `, [
      [url(join(root, "Course", "s1", "audio.wav")), null],
      [url(join(root, "Course", "s1", "audio.wav")), "bytes=2-5"],
      [url(join(root, "Course", "s1", "audio.wav")), "bytes=20-"],
      [url(outside), null],
      [url(join(root, "Course", "s1", "link.txt")), null],
      [url(join(root, "Course", "s1", "..", "..", "..", "secret.txt")), null],
      ["asset://localhost/%zz", null],
    ]);
    assert.deepEqual(got[0], [200, "0123456789", null]);
    assert.deepEqual(got[1], [206, "2345", "bytes 2-5/10"]);
    assert.deepEqual(got[2], [416, "range not satisfiable", "bytes */10"]);
    assert.deepEqual(got[3].slice(0, 1), [403]);
    assert.deepEqual(got[4].slice(0, 1), [403]);
    assert.deepEqual(got[5].slice(0, 1), [403]);
    assert.deepEqual(got[6].slice(0, 1), [400]);
  } finally {
    await app.stop();
  }
});

test("a second launch exits 0 and the running window gets the deep link", async () => {
  const app = await App.start();
  try {
    await app.session.collectEvents("deep-link://new-url");
    const second = await runProgram(["tessaverdin://open/course?x=1", "--not-a-link", "https://example.invalid/"], app.env);
    assert.equal(second.code, 0, second.stderr);
    const links = await until("the deep-link event", () => app.session.collected("deep-link://new-url"));
    assert.deepEqual(links, [["tessaverdin://open/course?x=1"]]);
    assert.equal(app.exitStatus(), null, "the first instance is still running");
  } finally {
    await app.stop();
  }
});

test("closing the window ends the process with status 0 while its command thread is alive", async () => {
  const app = await App.start();
  try {
    const root = await app.session.execAsync(INVOKE, "root_dir", {});
    assert.ok(root.ok);
    await app.session.closeWindow();
    await until("the program to end", () => app.exitStatus() !== null, 60000);
    assert.equal(app.exitStatus(), 0);
  } finally {
    await app.stop();
  }
});

test("a data root that cannot be created, or no display, stops the program with status 101", async () => {
  const home = mkdtempSync(join(tmpdir(), "tv-e2e-"));
  try {
    writeFileSync(join(home, "Tessaverdin"), "a file in the way");
    const r = await runProgram([], { ...process.env, HOME: home });
    assert.equal(r.code, 101);
    const lines = r.stderr.split("\n").filter((l) => l.startsWith("failed to create Tessaverdin root"));
    assert.equal(lines.length, 1, r.stderr);
    assert.match(lines[0], /^failed to create Tessaverdin root: .+/);
    const env = { ...process.env, HOME: home };
    delete env.DISPLAY;
    delete env.WAYLAND_DISPLAY;
    const nodisplay = await runProgram([], env);
    assert.equal(nodisplay.code, 101);
    assert.match(nodisplay.stderr, /^error while running Tessaverdin: .+\n$/);
  } finally {
    rmSync(home, { recursive: true, force: true });
  }
});
