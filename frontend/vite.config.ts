import { readdirSync, readFileSync, statSync } from "node:fs";
import { join } from "node:path";
import { defineConfig, type Plugin } from "vite";

const modules = new URL("./node_modules/", import.meta.url).pathname;

// Files that pdf.js and tesseract.js fetch by path at run time, copied from their packages into
// the build (and so into the program's embedded files) under the paths the viewer asks for:
// [output folder, package folder, which files].
const runtimeFiles: [string, string, (name: string) => boolean][] = [
  ["", "pdfjs-dist/build", (n) => n === "pdf.worker.min.mjs"],
  ["cmaps", "pdfjs-dist/cmaps", () => true],
  ["standard_fonts", "pdfjs-dist/standard_fonts", () => true],
  ["wasm", "pdfjs-dist/wasm", () => true],
  ["iccs", "pdfjs-dist/iccs", () => true],
  ["tesseract", "tesseract.js/dist", (n) => n === "worker.min.js"],
  // The four cores the worker may be pointed at; the relaxed-SIMD builds are never chosen.
  ["tesseract", "tesseract.js-core", (n) => /^tesseract-core(-simd)?(-lstm)?\.(js|wasm|wasm\.js)$/.test(n)],
  // English, the integer LSTM model: what the LSTM-only cores read.
  ["tesseract", "@tesseract.js-data/eng/4.0.0_best_int", (n) => n === "eng.traineddata.gz"],
];

function offlineRuntimeFiles(): Plugin {
  return {
    name: "tessaverdin-runtime-files",
    apply: "build",
    generateBundle() {
      for (const [out, from, take] of runtimeFiles) {
        const dir = join(modules, from);
        for (const name of readdirSync(dir).sort()) {
          if (!take(name) || !statSync(join(dir, name)).isFile()) continue;
          this.emitFile({
            type: "asset",
            fileName: out === "" ? name : `${out}/${name}`,
            source: readFileSync(join(dir, name)),
          });
        }
      }
    },
  };
}

const pkg = JSON.parse(readFileSync(new URL("./package.json", import.meta.url), "utf8")) as { version: string };

// The build is embedded into the desktop program; nothing is loaded from elsewhere at run time.
// The program's build passes the pages it allows the front end to open (TV_OFFICE_DOWNLOAD_PAGE).
export default defineConfig({
  base: "/",
  clearScreen: false,
  server: { port: 1420, strictPort: true },
  define: {
    __APP_VERSION__: JSON.stringify(pkg.version),
    __OFFICE_DOWNLOAD_PAGE__: JSON.stringify(
      process.env.TV_OFFICE_DOWNLOAD_PAGE || "https://www.libreoffice.org/download/",
    ),
  },
  plugins: [offlineRuntimeFiles()],
  build: {
    target: "es2022",
    sourcemap: false,
    modulePreload: { polyfill: false },
    // The PDF worker and the OCR cores are large by nature.
    chunkSizeWarningLimit: 2048,
  },
});
