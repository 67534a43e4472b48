// The file dialog of the dialog plug-in ("plugin:dialog|open"), as far as the screens use it:
// pick one or more existing files. Cancelling answers null.
import type { Transport } from "./transport";

export type DialogFilter = { name: string; extensions: string[] };
export type OpenFileOptions = { title?: string; filters?: DialogFilter[]; multiple?: boolean; defaultPath?: string };

export const documentFilters: DialogFilter[] = [
  { name: "PDF and slide decks", extensions: ["pdf", "pptx", "ppt", "odp", "key"] },
  { name: "PDF", extensions: ["pdf"] },
  { name: "Slide decks", extensions: ["pptx", "ppt", "odp", "key"] },
];

export const audioFilters: DialogFilter[] = [
  { name: "Audio", extensions: ["wav", "mp3", "m4a", "aac", "mp4", "ogg", "oga", "opus", "webm", "mkv", "flac", "alac", "caf"] },
];

function asPaths(answer: unknown): string[] {
  if (answer === null || answer === undefined) return [];
  if (typeof answer === "string") return [answer];
  if (Array.isArray(answer)) return answer.filter((p): p is string => typeof p === "string");
  return [];
}

export function createDialog(t: Transport) {
  return {
    // The chosen paths; empty when the student cancelled.
    openFiles: async (o: OpenFileOptions): Promise<string[]> =>
      asPaths(await t.invoke("plugin:dialog|open", { options: { ...o, directory: false } })),
  };
}

export type Dialog = ReturnType<typeof createDialog>;
