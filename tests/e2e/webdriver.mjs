// A small WebDriver client for WebKitWebDriver (only what the window tests use), and the fixture
// that starts the real program under it with a private home folder.
import { execFile, spawn } from "node:child_process";
import { mkdtempSync, existsSync, mkdirSync, readdirSync, readFileSync, rmSync, writeFileSync } from "node:fs";
import { createServer } from "node:net";
import { tmpdir } from "node:os";
import { dirname, join } from "node:path";
import { setTimeout as sleep } from "node:timers/promises";
import { promisify } from "node:util";

export const program = process.env.TV_PROGRAM;
const xShot = process.env.TV_X_SHOT;
const execFileAsync = promisify(execFile);
const here = new URL(".", import.meta.url).pathname;
// How WebDriver names an element passed to or from a script.
const elementKey = "element-6066-11e4-a52e-4f735466cecf";

async function freePort() {
  return new Promise((resolve, reject) => {
    const s = createServer();
    s.unref();
    s.on("error", reject);
    s.listen(0, "127.0.0.1", () => {
      const { port } = s.address();
      s.close(() => resolve(port));
    });
  });
}

// Deadlines are generous: they only matter when a condition never comes, and a loaded two-core
// machine can take many times longer than a quiet one to start a program, paint or play.
// `explain`, when given, says what was seen instead, for the failure's text.
export async function until(what, probe, timeoutMs = 60000, explain = null) {
  const end = Date.now() + timeoutMs;
  for (;;) {
    const v = await probe();
    if (v) return v;
    if (Date.now() > end) {
      const seen = explain === null ? "" : `; seen: ${await explain().catch((e) => `(${e.message})`)}`;
      throw new Error(`timed out waiting for ${what}${seen}`);
    }
    await sleep(100);
  }
}

export class Session {
  constructor(base, id) {
    this.base = base;
    this.id = id;
  }
  async cmd(method, path, body) {
    const r = await fetch(`${this.base}/session/${this.id}${path}`, {
      method,
      signal: AbortSignal.timeout(60000),
      headers: { "content-type": "application/json" },
      body: body === undefined ? undefined : JSON.stringify(body),
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`${method} ${path}: ${JSON.stringify(j.value)}`);
    return j.value;
  }
  exec(script, ...args) {
    return this.cmd("POST", "/execute/sync", { script, args });
  }
  // `script` gets its arguments and a `done` callback as the last one.
  execAsync(script, ...args) {
    return this.cmd("POST", "/execute/async", { script, args });
  }
  url() {
    return this.cmd("GET", "/url");
  }
  // Starts keeping the payloads of the page's events named `name`; collected() gives them (null
  // while there are none).
  collectEvents(name) {
    return this.exec(`
      const name = arguments[0];
      window.__events = window.__events || {};
      window.__events[name] = [];
      window.addEventListener("message", (e) => {
        const d = e.data;
        if (e.source === window && d && d.__tv === "event" && d.event === name) window.__events[name].push(d.payload);
      });
      return null;
    `, name);
  }
  collected(name) {
    return this.exec("const l = (window.__events || {})[arguments[0]] || []; return l.length ? l : null", name);
  }
  // After two frames, so that the picture shows what the page has now and not the frame before.
  // The picture is what the X server shows of the window (tv-x-window-shot, named by TV_X_SHOT):
  // what was really painted, however the page is drawn. The window shows a frame a moment after
  // the page made it, so pictures are taken until two in a row agree (a clock or the level may
  // still move between two of them). Without the helper, the driver's own snapshot of the view.
  async screenshot() {
    await this.execAsync("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => done(null)));");
    const pid = this.programPid ? this.programPid() : null;
    if (!xShot || pid === null) return Buffer.from(await this.cmd("GET", "/screenshot"), "base64");
    // A picture taken while the window changes its size can fail; the next one is taken.
    let last = null;
    let failure = null;
    for (let i = 0; i < 20; i++) {
      await sleep(30);
      let png;
      try {
        ({ stdout: png } = await execFileAsync(xShot, [String(pid)], { encoding: "buffer", maxBuffer: 256 << 20 }));
      } catch (e) {
        failure = e;
        continue;
      }
      if (last !== null && png.equals(last)) break;
      last = png;
    }
    if (last === null) throw new Error(`no screenshot of the window: ${failure?.stderr ?? failure?.message}`);
    return last;
  }
  // With TV_E2E_SHOTS naming a folder, keeps a screenshot there as <name>.png (to look at what a
  // student sees); otherwise does nothing.
  async shot(name) {
    const dir = process.env.TV_E2E_SHOTS;
    if (!dir) return;
    mkdirSync(dir, { recursive: true });
    // The view's picture is taken from its last painted frame: let the latest changes paint.
    await this.execAsync("const done = arguments[arguments.length - 1]; requestAnimationFrame(() => requestAnimationFrame(() => setTimeout(done, 50)));");
    writeFileSync(join(dir, `${name}.png`), await this.screenshot());
  }

  // Elements, found by CSS or by XPath, and driven as a user would: real clicks and key presses
  // that go through the window's input handling.
  async find(using, value) {
    const v = await this.cmd("POST", "/element", { using, value });
    return Object.values(v)[0];
  }
  async waitElement(using, value, timeoutMs = 60000) {
    return until(`${using} ${value}`, async () => {
      try {
        return await this.find(using, value);
      } catch {
        return null;
      }
    }, timeoutMs);
  }
  async click(css) {
    await this.clickSettled("css selector", css);
  }
  // Record, Pause, Resume and Stop on the live screen ignore clicks for half a second after they
  // appear or change (the second click of a double-click must not pause or stop the take); a test
  // clicks them as a student would, once that has passed.
  async clickLiveControl(label) {
    await sleep(600);
    await this.clickButton(label);
  }
  // The enabled button whose visible text (or accessible label) is `label`.
  async clickButton(label) {
    await this.clickSettled("xpath", `//button[not(@disabled) and (normalize-space()='${label}' or @aria-label='${label}')]`);
  }
  // A click lands where the element was when the driver measured it: on a loaded machine a screen
  // still filling in (a card above it loading, a banner appearing) can move it, or cover it, in
  // between, and the click goes to something else. So the element is first scrolled into view and
  // must keep its place for two frames, with nothing over its middle, before it is clicked.
  async clickSettled(using, value) {
    // Why the last look did not click, for the failure's text.
    let why = "not looked at yet";
    const id = await until(
      `${using} ${value} in view and still`,
      async () => {
        let el;
        try {
          el = await this.find(using, value);
        } catch {
          why = "not on the page";
          return null;
        }
        why = await this.execAsync(
          `const [e, done] = arguments;
          const box = () => { const r = e.getBoundingClientRect(); return [r.x, r.y, r.width, r.height].join(); };
          e.scrollIntoView({ block: "center", inline: "nearest", behavior: "instant" });
          const before = box();
          requestAnimationFrame(() => requestAnimationFrame(() => {
            const r = e.getBoundingClientRect();
            const top = document.elementFromPoint(r.x + r.width / 2, r.y + r.height / 2);
            const name = (n) => n === null ? "nothing" : n.tagName.toLowerCase() + (n.className ? "." + String(n.className).split(" ").join(".") : "");
            if (!e.isConnected) return done("taken off the page");
            if (box() !== before) return done("moving");
            if (r.width === 0) return done("of no size");
            if (top === null || !(top === e || e.contains(top) || top === e.labels?.[0])) return done("covered by " + name(top));
            done("");
          }));`,
          { [elementKey]: el },
        ).catch((e) => `not measured (${e.message})`);
        return why === "" ? el : null;
      },
      60000,
      async () => why,
    );
    await this.cmd("POST", `/element/${id}/click`, {});
  }
  async type(css, text) {
    const id = await this.waitElement("css selector", css);
    await this.cmd("POST", `/element/${id}/value`, { text });
  }
  // Presses and releases each key in turn, wherever the focus is.
  async press(...keys) {
    const actions = keys.flatMap((k) => [
      { type: "keyDown", value: k },
      { type: "keyUp", value: k },
    ]);
    await this.cmd("POST", "/actions", { actions: [{ type: "key", id: "keyboard", actions }] });
  }
  text(css) {
    return this.exec("const e = document.querySelector(arguments[0]); return e ? e.textContent : null;", css);
  }
  texts(css) {
    return this.exec("return [...document.querySelectorAll(arguments[0])].map((e) => e.textContent);", css);
  }
  // Waits until `probe(text)` holds for the text of `css`; returns that text.
  async waitText(css, probe, timeoutMs = 60000) {
    let last = null;
    try {
      return await until(`${css} (last: ${JSON.stringify(last)})`, async () => {
        last = await this.text(css);
        return last !== null && probe(last) ? last : null;
      }, timeoutMs);
    } catch {
      throw new Error(`timed out waiting for ${css}; its text was ${JSON.stringify(last)}`);
    }
  }
  closeWindow() {
    return this.cmd("DELETE", "/window");
  }
  // Sets the window's size and waits until the page has it.
  async sizeWindow(width, height) {
    await this.cmd("POST", "/window/rect", { width, height });
    await until(`a ${width}x${height} window`, () => this.exec("return [innerWidth, innerHeight]").then(([w, h]) => Math.abs(w - width) <= 2 && Math.abs(h - height) <= 40));
  }
  // One press and release of the mouse at `origin` (an element's middle, or "viewport" with x, y),
  // wherever it lands: no look at what is there first.
  async mouseClick(origin, x = 0, y = 0) {
    await this.cmd("POST", "/actions", {
      actions: [
        {
          type: "pointer",
          id: "mouse",
          parameters: { pointerType: "mouse" },
          actions: [
            { type: "pointerMove", origin, x: Math.round(x), y: Math.round(y) },
            { type: "pointerDown", button: 0 },
            { type: "pointerUp", button: 0 },
          ],
        },
      ],
    });
    await this.cmd("DELETE", "/actions");
  }
  mouseClickAt(x, y) {
    return this.mouseClick("viewport", x, y);
  }
  // Creates a session on the home screen and waits for its screen.
  async createSession(course, name) {
    await this.type("#new-course", course);
    await this.type("#new-name", name);
    await this.clickButton("Create session");
    await this.waitText("#session-title", (t) => t === name);
  }
  // The folder of the session whose screen is shown.
  async sessionDir(home, course) {
    return join(home, "Tessaverdin", course, await this.exec("return decodeURIComponent(location.hash.split('/')[3])"));
  }
}

// A script for Session.execAsync that calls the bridge in the bridge's wire form, as the front
// end's bridge client speaks it: arguments (cmd, args), resolves with the reply ({ok} or {err}).
export const INVOKE = `
  const [cmd, args, done] = arguments;
  const id = 1e9 + Math.floor(Math.random() * 1e6);
  const onMessage = (e) => {
    const d = e.data;
    if (e.source !== window || !d || d.__tv !== "reply" || d.id !== id) return;
    window.removeEventListener("message", onMessage);
    done(d);
  };
  window.addEventListener("message", onMessage);
  window.postMessage({ __tv: "call", id, cmd, args }, "/");
`;

// One program under WebKitWebDriver, in a home folder of its own.
export class App {
  // `prepare(home)` may fill the home folder before the program starts. Options: `home`, a home
  // folder to use again (a restart of the program); `env`, more environment for the program;
  // `args`, more arguments for the program after its --automation; `program`, another build of
  // the program to run; `launcher`, another script for the driver to start it with (it must write
  // the status files as launch_program.sh does).
  static async start(prepare, options = {}) {
    if (typeof prepare === "object" && prepare !== null) [prepare, options] = [prepare.prepare, prepare];
    const app = new App();
    app.home = options.home ?? mkdtempSync(join(tmpdir(), "tv-e2e-"));
    if (prepare) await prepare(app.home);
    app.statusFile = join(app.home, ".exit-status");
    rmSync(app.statusFile, { force: true });
    rmSync(app.statusFile + ".pid", { force: true });
    app.env = { ...process.env, ...(options.env ?? {}), HOME: app.home, TV_PROGRAM: options.program ?? program, TV_STATUS_FILE: app.statusFile };
    const port = await freePort();
    app.base = `http://127.0.0.1:${port}`;
    app.driverLog = "";
    app.driver = spawn("WebKitWebDriver", [`--port=${port}`, "--host=127.0.0.1"], {
      env: app.env,
      stdio: ["ignore", "pipe", "pipe"],
    });
    app.driver.stdout.on("data", (d) => (app.driverLog += d));
    app.driver.stderr.on("data", (d) => (app.driverLog += d));
    await until("the driver", async () => {
      try {
        const r = await fetch(`${app.base}/status`);
        return r.ok && (await r.json()).value.ready;
      } catch {
        return false;
      }
    }, 120000);
    const r = await fetch(`${app.base}/session`, {
      method: "POST",
      signal: AbortSignal.timeout(180000),
      headers: { "content-type": "application/json" },
      body: JSON.stringify({
        capabilities: {
          alwaysMatch: {
            "webkitgtk:browserOptions": { binary: options.launcher ?? join(here, "launch_program.sh"), args: ["--automation", ...(options.args ?? [])] },
          },
        },
      }),
    });
    const j = await r.json();
    if (!r.ok) throw new Error(`no session: ${JSON.stringify(j.value)}\n${app.driverLog}`);
    app.session = new Session(app.base, j.value.sessionId);
    app.session.programPid = () => app.programPid();
    await until("the first page", () => app.session.exec("return document.body && document.body.dataset.ready === 'true'"), 120000);
    return app;
  }

  // Closes the window as the student does, waits for the program to end, and starts it again in
  // the same home folder; `options` as for start.
  async restart(options = {}) {
    try {
      await this.session.closeWindow();
      await until("the program to end", () => this.exitStatus() !== null, 60000);
    } finally {
      await this.stop({ keepHome: true });
    }
    return App.start({ ...options, home: this.home });
  }

  exitStatus() {
    return existsSync(this.statusFile) ? Number(readFileSync(this.statusFile, "utf8").trim()) : null;
  }

  programPid() {
    const f = this.statusFile + ".pid";
    return existsSync(f) ? Number(readFileSync(f, "utf8").trim()) : null;
  }

  // Ends the program (the tests share one session bus, so a program left running would take the
  // next test's launch for a second instance), then the driver. `keepHome` leaves the home folder
  // for a later start.
  async stop({ keepHome = false } = {}) {
    const pid = this.programPid();
    if (this.exitStatus() === null && pid !== null) {
      try {
        process.kill(pid, "SIGKILL");
      } catch {}
      await until("the program to end", () => this.exitStatus() !== null, 30000).catch(() => {});
    }
    this.driver.kill("SIGTERM");
    await until("the driver to end", () => this.driver.exitCode !== null || this.driver.signalCode !== null, 30000);
    if (!keepHome) await removeHome(this.home);
  }
}

// The processes started with this home folder: the program, and its web and network processes,
// also once they have outlived it (a program that ended or was killed leaves them behind for a
// moment, still writing their cache).
function processesOfHome(home) {
  const want = `HOME=${home}\0`;
  const out = [];
  for (const name of readdirSync("/proc")) {
    if (!/^\d+$/.test(name) || Number(name) === process.pid) continue;
    try {
      const env = readFileSync(`/proc/${name}/environ`, "latin1");
      if (env.startsWith(want) || env.includes(`\0${want}`)) out.push(Number(name));
    } catch {}
  }
  return out;
}

// Removes a test's home folder once nothing started with it runs any more (what is left is
// ended), so nothing writes into it while it is emptied.
export async function removeHome(dir) {
  for (const pid of processesOfHome(dir)) {
    try {
      process.kill(pid, "SIGKILL");
    } catch {}
  }
  await until("the home's processes to end", () => processesOfHome(dir).length === 0, 30000).catch(() => {});
  for (let i = 0; ; i++) {
    try {
      return rmSync(dir, { recursive: true, force: true });
    } catch (e) {
      if (i >= 50) throw e;
      await sleep(100);
    }
  }
}

// Runs invocations through the headless driver next to the program, in that home folder, each
// once the one before has answered (an import must find the session that the call before it
// created); answers the reply lines, without the events the driver prints between them. A driver
// that cannot start, or ends before its last answer or with a failure, rejects instead of hanging.
export function invokeInOrder(home, calls) {
  return new Promise((resolve, reject) => {
    const p = spawn(join(dirname(program), "tessaverdin-invoke"), [], { env: { ...process.env, HOME: home }, stdio: ["pipe", "pipe", "inherit"] });
    const answers = [];
    let buffered = "";
    const next = () => {
      if (answers.length === calls.length) return p.stdin.end();
      const id = answers.length + 1;
      p.stdin.write(JSON.stringify({ id, ...calls[id - 1] }) + "\n");
    };
    p.stdout.on("data", (d) => {
      buffered += d;
      let nl;
      while ((nl = buffered.indexOf("\n")) >= 0) {
        const text = buffered.slice(0, nl);
        buffered = buffered.slice(nl + 1);
        let line;
        try {
          line = JSON.parse(text);
        } catch {
          p.kill("SIGKILL");
          return reject(new Error(`driver wrote a line that is not JSON: ${text}`));
        }
        if (line?.id === answers.length + 1) {
          answers.push(line);
          next();
        }
      }
    });
    // A driver that died leaves writes to its input failing; its exit says why.
    p.stdin.on("error", () => {});
    p.on("error", reject);
    p.on("exit", (code, signal) => {
      if (code === 0 && answers.length === calls.length) resolve(answers);
      else reject(new Error(`driver exit ${code ?? signal} after ${answers.length} of ${calls.length} answers`));
    });
    next();
  });
}

// Runs the program directly (no driver) and collects its status and standard error.
export function runProgram(args, env, timeoutMs = 60000) {
  return new Promise((resolve, reject) => {
    const p = spawn(program, args, { env, stdio: ["ignore", "pipe", "pipe"] });
    let stderr = "";
    let stdout = "";
    p.stdout.on("data", (d) => (stdout += d));
    p.stderr.on("data", (d) => (stderr += d));
    const t = setTimeout(() => {
      p.kill("SIGKILL");
      reject(new Error(`program did not end: ${stderr}`));
    }, timeoutMs);
    p.on("exit", (code, signal) => {
      clearTimeout(t);
      resolve({ code, signal, stderr, stdout });
    });
  });
}
