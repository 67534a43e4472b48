// The speech models: the catalogue with what is downloaded, each download's progress (from
// "whisper-download-progress", so it survives leaving the models screen) and the text of a failed
// one, and the rule that says which model local transcription will use.
import { signal } from "@preact/signals";
import type { Api, DownloadProgress, WhisperModelInfo } from "../api";
import { errorText } from "../util/format";
import { failed, loading, ready, valueOf, type Loadable } from "./loadable";
import { RateTracker } from "./progress";

export const defaultModel = "ggml-base.en.bin";

// The model file local transcription loads, by the program's rule: base.en when it is there,
// else the first other downloaded model of the catalogue. (A model named by the program's
// environment is not visible from here.)
export function modelInUse(list: readonly WhisperModelInfo[]): WhisperModelInfo | null {
  return list.find((m) => m.name === defaultModel && m.downloaded) ?? list.find((m) => m.downloaded) ?? null;
}

// The page of the model repository that the program lets the window open: the repository's
// file list, next to where the files are downloaded from.
export function modelPageUrl(m: Pick<WhisperModelInfo, "url">): string | null {
  const at = m.url.lastIndexOf("/resolve/main/");
  return at < 0 ? null : `${m.url.slice(0, at)}/tree/main`;
}

export type Download =
  // `own`: this window started it and waits for the command's answer.
  | { state: "running"; downloaded: number; total: number; tracker: RateTracker; own: boolean }
  | { state: "failed"; error: string };

export class ModelManager {
  readonly list = signal<Loadable<WhisperModelInfo[]>>(loading);
  readonly downloads = signal<Record<string, Download>>({});
  private loaded = false;

  constructor(
    private readonly api: Api,
    private readonly now: () => number = () => performance.now(),
  ) {
    api.onWhisperDownloadProgress((p) => this.progressed(p));
  }

  // Loads the catalogue once; `again` reads it anew.
  async load(again = false): Promise<void> {
    if (this.loaded && !again) return;
    this.loaded = true;
    try {
      this.list.value = ready(await this.api.listWhisperModels());
    } catch (e) {
      this.list.value = failed(e);
    }
  }

  inUse(): WhisperModelInfo | null {
    const l = valueOf(this.list.value);
    return l === undefined ? null : modelInUse(l);
  }

  // Downloads a model; the command answers when the file is complete. A failure stays next to
  // the model with the program's text until it is tried again.
  async download(name: string): Promise<void> {
    const tracker = new RateTracker();
    tracker.begin(this.now());
    this.set(name, { state: "running", downloaded: 0, total: 0, tracker, own: true });
    try {
      await this.api.downloadWhisperModel(name);
      this.set(name, null);
    } catch (e) {
      this.set(name, { state: "failed", error: errorText(e) });
    }
    await this.load(true);
  }

  // Opens the model repository's page (modelPageUrl) in the browser. Throws the program's text.
  async openPage(url: string): Promise<void> {
    await this.api.openExternalUrl(url);
  }

  // Throws the program's text.
  async remove(name: string): Promise<void> {
    await this.api.deleteWhisperModel(name);
    this.set(name, null);
    await this.load(true);
  }

  private progressed(p: DownloadProgress): void {
    const d = this.downloads.value[p.model];
    if (p.done) {
      // For our own download the command's answer follows; until then the bar shows it full.
      if (d?.state === "running" && d.own) this.set(p.model, { ...d, downloaded: p.downloaded, total: p.total });
      else {
        this.set(p.model, null);
        void this.load(true);
      }
      return;
    }
    // A download this window did not start (before a reload of the page) shows as well.
    const tracker = d?.state === "running" ? d.tracker : new RateTracker();
    tracker.report(this.now(), p.downloaded);
    this.set(p.model, {
      state: "running",
      downloaded: p.downloaded,
      total: p.total,
      tracker,
      own: d?.state === "running" && d.own,
    });
  }

  private set(name: string, d: Download | null): void {
    const next = { ...this.downloads.value };
    if (d === null) delete next[name];
    else next[name] = d;
    this.downloads.value = next;
  }
}
