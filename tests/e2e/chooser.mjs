// Playing the user in GTK's own file chooser with xdotool (XTEST) on the test's display.
import { execFile } from "node:child_process";
import { promisify } from "node:util";

import { until } from "./webdriver.mjs";

const run = promisify(execFile);

export async function xdotool(...args) {
  const { stdout } = await run("xdotool", args, { timeout: 20000 });
  return stdout.trim();
}

// The X window of a toplevel with exactly this title, once it is mapped.
export const windowNamed = (title) =>
  until(`the window "${title}"`, async () => {
    try {
      return (await xdotool("search", "--onlyvisible", "--name", `^${title}$`)).split("\n")[0] || null;
    } catch {
      return null;
    }
  });

// Types `path` into the chooser titled `title` and presses Enter, until `picked()` says the page
// has it. The chooser takes keys only once it is realised and focused, which a mapped window may
// not be yet, so a lost attempt is simply made again.
export async function pickInChooser(title, path, picked) {
  const dialog = await windowNamed(title);
  for (let attempt = 0; attempt < 8; attempt++) {
    await xdotool("windowfocus", "--sync", dialog).catch(() => {});
    // Ctrl+L opens the location field with its text selected, so typing replaces what an earlier
    // attempt left there.
    await xdotool("key", "--delay", "150", "ctrl+l", "ctrl+a");
    await xdotool("type", "--delay", "30", path);
    await xdotool("key", "--delay", "150", "Return");
    const done = await until(`the chooser's answer`, picked, 3000).catch(() => null);
    if (done) return done;
  }
  throw new Error(`the chooser "${title}" never answered`);
}
