// Playing the user on the test's display with xdotool (XTEST): GTK's own file chooser, keys, and
// another program's window.
import { execFile, spawn } from "node:child_process";
import { promisify } from "node:util";

import { until } from "./webdriver.mjs";

const run = promisify(execFile);

export async function xdotool(...args) {
  const { stdout } = await run("xdotool", args, { timeout: 20000 });
  return stdout.trim();
}

// The X windows of mapped toplevels with exactly this title (none: an empty list).
async function windowsNamed(title) {
  try {
    return (await xdotool("search", "--onlyvisible", "--name", `^${title}$`)).split("\n").filter(Boolean);
  } catch {
    return [];
  }
}

// The X window of a toplevel with exactly this title, once it is mapped.
export const windowNamed = (title) => until(`the window "${title}"`, async () => (await windowsNamed(title))[0] ?? null);

// Types `path` into GTK's file chooser titled `title` and presses Enter, until `answered()`
// gives something (which is returned). The chooser takes keys only once it is realised and
// focused, which a mapped window may not be yet, so a lost attempt is made again, but only while
// the chooser is still there: keys typed after it closed would land in the program's page.
export async function pickInChooser(title, path, answered) {
  await windowNamed(title);
  for (let attempt = 0; attempt < 8; attempt++) {
    const [dialog] = await windowsNamed(title);
    if (dialog === undefined) break;
    await xdotool("windowfocus", "--sync", dialog).catch(() => {});
    // Ctrl+L opens the location field with its text selected, so typing replaces what an earlier
    // attempt left there.
    await xdotool("key", "--delay", "150", "ctrl+l", "ctrl+a");
    await xdotool("type", "--delay", "30", path);
    await xdotool("key", "--delay", "150", "Return");
    const answer = await until(`the chooser's answer`, answered, 3000).catch(() => null);
    if (answer) return answer;
  }
  return until(`the chooser "${title}" to answer`, answered, 60000);
}

// Another program's window, holding the keyboard focus until close() is called.
export async function otherWindow(title = "Another program") {
  const p = spawn("xmessage", ["-name", title, "-title", title, "Another program has the keyboard."], { stdio: "ignore" });
  const id = await windowNamed(title);
  await xdotool("windowactivate", "--sync", id).catch(() => xdotool("windowfocus", "--sync", id));
  return {
    id,
    close: () => {
      p.kill("SIGTERM");
    },
  };
}
