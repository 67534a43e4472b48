import { defineConfig } from "vitest/config";

// Component tests: each screen in jsdom over a fake of the program's commands.
export default defineConfig({
  esbuild: { jsx: "automatic", jsxImportSource: "preact" },
  test: {
    environment: "jsdom",
    include: ["tests/**/*.test.{ts,tsx}"],
    setupFiles: ["tests/setup.ts"],
    restoreMocks: true,
    // A screen test waits on rendering and fake timers only, never on the clock; the default 5 s
    // bound trips on a loaded two-core machine while a component is still mounting.
    testTimeout: 30000,
  },
});
