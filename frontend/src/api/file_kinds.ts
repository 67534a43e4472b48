// The kinds of file the program takes in, as filters for the file dialog: documents of a new
// session (PDF and the slide decks it converts) and audio files for an import.
import type { DialogFilter } from "./plugins";

export const documentFilters: DialogFilter[] = [
  { name: "PDF and slide decks", extensions: ["pdf", "pptx", "ppt", "odp", "key"] },
  { name: "PDF", extensions: ["pdf"] },
  { name: "Slide decks", extensions: ["pptx", "ppt", "odp", "key"] },
];

export const audioFilters: DialogFilter[] = [
  {
    name: "Audio",
    extensions: ["wav", "mp3", "m4a", "aac", "mp4", "ogg", "oga", "opus", "webm", "mkv", "flac", "alac", "caf"],
  },
];
