// Names of a session folder's files that the page reads by path, as the program gives them
// (store/session_layout.hpp there).
export const textSidecarSuffix = ".text.json";

// The per-page text sidecar beside a document's PDF.
export function textSidecarPath(pdfPath: string): string {
  return pdfPath + textSidecarSuffix;
}
