// The program's file dialog as the window asks it for files to take in: documents for a session
// (PDF and the slide decks the program converts) and an audio file to import, each offered with
// the kinds of file the program reads. Cancelling answers null; a refusal throws the program's text.
import type { Plugins } from "../api";
import { audioFilters, documentFilters } from "../api/file_kinds";

export class FileChooser {
  constructor(private readonly dialog: Pick<Plugins["dialog"], "open" | "openMany">) {}

  documents(title: string): Promise<string[] | null> {
    return this.dialog.openMany({ title, filters: documentFilters });
  }

  audioFile(title: string): Promise<string | null> {
    return this.dialog.open({ title, filters: audioFilters });
  }
}
