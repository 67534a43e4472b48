// The viewer's libraries as the window uses them.
import { assetUrl } from "../api/assets";
import type { SlideEngines, SlideFiles } from "./engines";
import { pdfjsEngine } from "./pdfjs_engine";
import { tesseractEngine } from "./tesseract_engine";

const assetFiles: SlideFiles = {
  async readText(path) {
    const r = await fetch(assetUrl(path), { cache: "no-store" });
    if (r.status === 404) return null;
    if (!r.ok) throw new Error(`${r.status} ${r.statusText}`.trim());
    return r.text();
  },
};

export const realSlideEngines: SlideEngines = { pdf: pdfjsEngine, ocr: tesseractEngine, files: assetFiles };
