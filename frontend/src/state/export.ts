// Exporting the current session: the program writes export.json (everything, for other programs)
// or export.md (a readable outline) into its folder and answers the file's path; the window reads
// a written export back for its preview.
import type { Api, DataFiles } from "../api";

export type ExportKind = "json" | "markdown";

export class SessionExport {
  constructor(
    private readonly api: Api,
    private readonly files: DataFiles,
  ) {}

  // The path of the written file. Throws the program's text.
  write(kind: ExportKind): Promise<string> {
    return kind === "json" ? this.api.exportJson() : this.api.exportMarkdown();
  }

  // A written export's text. Throws a text when it cannot be read.
  read(path: string): Promise<string> {
    return this.files.text(path);
  }
}
