// The names the page reads by path in the data folder, and the name rules it applies there, as the
// program gives them (store/session_layout.hpp, search/schema.hpp and models/models_dir.hpp
// there). The page names none of these files anywhere else; tests/shared/data_layout.json holds
// the cases both sides are tested with.

// Below the data root.
export const indexFolderName = ".index";
export const manifestFileName = "manifest.json";
export const modelsFolderName = ".models";

// In a session folder.
export const eventsFileName = "events.jsonl";
export const textSidecarSuffix = ".text.json";

// The per-page text sidecar beside a document's PDF.
export function textSidecarPath(pdfPath: string): string {
  return pdfPath + textSidecarSuffix;
}

// A document's PDF name is joined to its session folder only when it is one plain file name: not
// empty, not "." or "..", no "/" and no NUL. A backslash is a character of the name like any other
// (the program copies a file named so under that name, and shows and indexes it).
export function plainFileName(name: string): boolean {
  return name !== "" && name !== "." && name !== ".." && !/[/\0]/.test(name);
}

// An earlier take the recorder or the import moved aside: "audio_YYYYMMDD_HHMMSS.wav" with the
// local time it was moved, and "_2", "_3" ... before ".wav" when that second's name was taken.
const archivedTake = /^audio_(\d{4})(\d{2})(\d{2})_(\d{2})(\d{2})(\d{2})(?:_(\d+))?\.wav$/;

export type ArchivedTakeName = { takenAt: string; n: number };

// When the file name is an archived take's: the date and time it was moved aside, as the local
// time it reads ("2024-03-07 09:00:00"), and its place among that second's takes (from 1).
export function archivedTakeName(name: string): ArchivedTakeName | null {
  const m = archivedTake.exec(name);
  if (m === null) return null;
  const [, y, mo, d, h, mi, s, n] = m;
  return { takenAt: `${y}-${mo}-${d} ${h}:${mi}:${s}`, n: n === undefined ? 1 : Number(n) };
}
