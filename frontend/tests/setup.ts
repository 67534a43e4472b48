import { cleanup } from "@testing-library/preact";
import { afterEach, beforeEach } from "vitest";

beforeEach(() => {
  window.location.hash = "";
  localStorage.clear();
  document.documentElement.removeAttribute("style");
});

afterEach(() => {
  cleanup();
});
