import { cleanup, configure } from "@testing-library/preact";
import { options } from "preact";
import { afterEach, beforeEach } from "vitest";

// findBy*/waitFor give up after 1 s by default, which a loaded two-core machine can spend
// before a screen has mounted; they still return as soon as what they wait for is there.
configure({ asyncUtilTimeout: 10000 });

// Preact runs effects after the next paint: a 100 ms timer raced against an animation frame. The
// timer can fire after a test file's page is torn down, where cancelAnimationFrame no longer
// exists, and fail the run. Effects run on the next task instead (rendering calls wrapped in
// act() still flush them at once).
(options as { requestAnimationFrame?: (cb: () => void) => void }).requestAnimationFrame = (cb) => {
  setTimeout(cb, 0);
};

beforeEach(() => {
  window.location.hash = "";
  localStorage.clear();
  document.documentElement.removeAttribute("style");
});

afterEach(() => {
  cleanup();
});
