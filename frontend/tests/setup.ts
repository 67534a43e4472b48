import { cleanup, configure } from "@testing-library/preact";
import { afterEach, beforeEach } from "vitest";

// findBy*/waitFor give up after 1 s by default, which a loaded two-core machine can spend
// before a screen has mounted; they still return as soon as what they wait for is there.
configure({ asyncUtilTimeout: 10000 });

beforeEach(() => {
  window.location.hash = "";
  localStorage.clear();
  document.documentElement.removeAttribute("style");
});

afterEach(() => {
  cleanup();
});
