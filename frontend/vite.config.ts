import { readFileSync } from "node:fs";
import { defineConfig } from "vite";

const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string };

// The build is embedded into the desktop program; nothing is loaded from elsewhere at run time.
// The program's build passes the pages it allows the front end to open (TV_OFFICE_DOWNLOAD_PAGE).
export default defineConfig({
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
    __OFFICE_DOWNLOAD_PAGE__: JSON.stringify(process.env.TV_OFFICE_DOWNLOAD_PAGE || "https://www.libreoffice.org/download/"),
  },
  build: {
    target: "es2022",
    sourcemap: false,
    modulePreload: { polyfill: false },
  },
});
