// The viewer's libraries as the window uses them.
import { assetUrl, readAsset } from "../api/assets";
import type { SlideEngines, SlideFiles } from "./engines";
import { pdfjsEngine } from "./pdfjs_engine";
import { tesseractEngine } from "./tesseract_engine";

const assetFiles: SlideFiles = {
  async readText(path) {
    // The sidecar is rewritten while the window is open (text recognition fills it in).
    const r = await readAsset(assetUrl(path), { fresh: true });
    return r === null ? null : r.text();
  },
};

export const realSlideEngines: SlideEngines = { pdf: pdfjsEngine, ocr: tesseractEngine, files: assetFiles };
