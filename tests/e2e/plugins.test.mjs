// The plug-in layers in the real program under Xvfb: the page calls them through the bridge as
// the front end does, and the test plays the user with xdotool (XTEST) on the same display.
import assert from "node:assert/strict";
import { execFile } from "node:child_process";
import { mkdirSync, readFileSync, symlinkSync, writeFileSync } from "node:fs";
import { join } from "node:path";
import { test } from "node:test";
import { promisify } from "node:util";

import { pickInChooser, windowNamed, xdotool } from "./chooser.mjs";
import { App, INVOKE, runProgram, until } from "./webdriver.mjs";

const execFileAsync = promisify(execFile);

// The bus connection that owns a name on the session bus, or null when no one does.
async function nameOwner(name) {
  try {
    const { stdout } = await execFileAsync("dbus-send", ["--session", "--print-reply", "--dest=org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus.GetNameOwner", `string:${name}`], { timeout: 20000 });
    return /string "([^"]+)"/.exec(stdout)?.[1] ?? null;
  } catch {
    return null;
  }
}

// Starts a call without waiting; its reply lands in window.__replies[name].
const START = `
  const [name, cmd, args] = arguments;
  window.__replies = window.__replies || {};
  const id = 2e9 + Math.floor(Math.random() * 1e6);
  const onMessage = (e) => {
    const d = e.data;
    if (e.source !== window || !d || d.__tv !== "reply" || d.id !== id) return;
    window.removeEventListener("message", onMessage);
    window.__replies[name] = d;
  };
  window.addEventListener("message", onMessage);
  window.postMessage({ __tv: "call", id, cmd, args }, "/");
  return null;
`;

const reply = (app, name) => app.session.exec("return (window.__replies || {})[arguments[0]] || null", name);

test("a file picked in GTK's own open dialog reaches the page, and cancelling answers null", async () => {
  const app = await App.start();
  try {
    const folder = join(app.home, "Lectures");
    mkdirSync(folder);
    const file = join(folder, "week 1.pdf");
    writeFileSync(file, "%PDF-1.4\n");
    await app.session.exec(START, "open", "plugin:dialog|open", {
      options: { title: "Pick a lecture file", filters: [{ name: "PDF", extensions: ["pdf"] }] },
    });
    await windowNamed("Pick a lecture file");
    // A second dialog while this one is open is refused.
    const second = await app.session.execAsync(INVOKE, "plugin:dialog|save", {});
    assert.equal(second.err, "a dialog is already open in this window");
    const picked = await pickInChooser("Pick a lecture file", file, () => reply(app, "open"));
    assert.deepEqual(picked.ok, file);

    await app.session.exec(START, "save", "plugin:dialog|save", { options: { title: "Export as" } });
    const saveDialog = await windowNamed("Export as");
    let cancelled = null;
    for (let attempt = 0; attempt < 8 && !cancelled; attempt++) {
      await xdotool("windowfocus", "--sync", saveDialog).catch(() => {});
      await xdotool("key", "--delay", "150", "Escape");
      cancelled = await until("the save answer", () => reply(app, "save"), 3000).catch(() => null);
    }
    assert.ok("ok" in cancelled, JSON.stringify(cancelled));
    assert.equal(cancelled.ok, null);
  } finally {
    await app.stop();
  }
});

test("a deep link given at the very first launch is read by get_current", async () => {
  const app = await App.start(null, { args: ["tessaverdin://open/lecture?id=5", "--not-a-link"] });
  try {
    const r = await app.session.execAsync(INVOKE, "plugin:deep-link|get_current", {});
    assert.deepEqual(r.ok, ["tessaverdin://open/lecture?id=5"]);
  } finally {
    await app.stop();
  }
});

test("the page reads files inside the data root and nothing outside it", async () => {
  const app = await App.start((home) => {
    mkdirSync(join(home, "Tessaverdin", "Course"), { recursive: true });
    writeFileSync(join(home, "Tessaverdin", "Course", "notes.txt"), "line 1\nline 2\n");
    writeFileSync(join(home, "private.txt"), "not for the page");
    symlinkSync(join(home, "private.txt"), join(home, "Tessaverdin", "Course", "link.txt"));
  });
  try {
    const root = join(app.home, "Tessaverdin");
    const read = (path) => app.session.execAsync(INVOKE, "plugin:fs|read_text_file", { path });
    assert.equal((await read(join(root, "Course", "notes.txt"))).ok, "line 1\nline 2\n");
    for (const path of [join(app.home, "private.txt"), join(root, "Course", "link.txt"), join(root, "..", "private.txt")]) {
      assert.equal((await read(path)).err, "the path is outside the file-system scope", path);
    }
    const written = await app.session.execAsync(INVOKE, "plugin:fs|write_file", {
      path: join(root, "Course", "out.txt"),
      data: Buffer.from("from the page").toString("base64"),
    });
    assert.ok("ok" in written, JSON.stringify(written));
    assert.equal(readFileSync(join(root, "Course", "out.txt"), "utf8"), "from the page");
  } finally {
    await app.stop();
  }
});

test("a registered global shortcut fires in the page when its keys are pressed", async () => {
  const app = await App.start();
  try {
    await app.session.collectEvents("global-shortcut://pressed");
    const r = await app.session.execAsync(INVOKE, "plugin:global-shortcut|register", { shortcuts: ["CommandOrControl+Shift+M"] });
    assert.ok("ok" in r, JSON.stringify(r));
    // A key grab on the root window fires wherever the keyboard focus is.
    await xdotool("keydown", "ctrl+shift+m");
    await xdotool("keyup", "ctrl+shift+m");
    const got = await until("the shortcut event", () => app.session.collected("global-shortcut://pressed"));
    assert.deepEqual(got, [{ shortcut: "CommandOrControl+Shift+M" }]);
    const again = await app.session.execAsync(INVOKE, "plugin:global-shortcut|register", { shortcuts: ["ctrl+shift+m"] });
    assert.equal(again.err, "the shortcut is already registered");
    await app.session.execAsync(INVOKE, "plugin:global-shortcut|unregister_all", {});
  } finally {
    await app.stop();
  }
});

test("process exit ends the program with the page's status; restart comes back as the one instance", async () => {
  const app = await App.start();
  try {
    const title = await app.session.execAsync(INVOKE, "plugin:window|title", {});
    assert.equal(title.ok, "Tessaverdin");
    // The driver may lose the page before it answers: the process ends with the call.
    await app.session.exec(START, "exit", "plugin:process|exit", { code: 7 }).catch(() => {});
    await until("the program to end", () => app.exitStatus() !== null, 60000);
    assert.equal(app.exitStatus(), 7);
  } finally {
    await app.stop();
  }
  const again = await App.start();
  try {
    const pid = again.programPid();
    const id = (await again.session.execAsync(INVOKE, "plugin:app|identifier", {})).ok;
    const before = await nameOwner(id);
    assert.notEqual(before, null, `the first start owns ${id} on the bus`);
    await again.session.exec(START, "restart", "plugin:process|restart", {}).catch(() => {});
    // The same process, running the program anew: it owns the instance name again, so a second
    // launch hands over its link and ends at once. The process keeps its id (and its new window
    // may get the old one's), so the sign of the new start is the name's new owner on the bus:
    // until the exec the old start holds it, and a launch in between would find no one to hand
    // its link to.
    await until("the new start to own the instance name", async () => {
      const now = await nameOwner(id);
      return now !== null && now !== before;
    });
    await until("the new start's window", async () => {
      try {
        return (await xdotool("search", "--onlyvisible", "--pid", String(pid), "--name", "^Tessaverdin$")) !== "";
      } catch {
        return false;
      }
    });
    const second = await runProgram(["tessaverdin://after-restart"], again.env);
    assert.equal(second.code, 0, second.stderr);
    assert.equal(again.exitStatus(), null, "the restarted program is still running");
  } finally {
    await again.stop();
  }
});
