import { defineConfig } from "vite";

// The build is embedded into the desktop program; nothing is loaded from elsewhere at run time.
export default defineConfig({
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  build: {
    target: "es2022",
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
});
