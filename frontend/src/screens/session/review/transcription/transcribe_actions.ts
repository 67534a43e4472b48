// What the student does in a session's transcription panel: choosing the back end (this computer,
// or the cloud with the provider of the settings, preselected from them), starting a job (asked
// first when the session has transcript lines already) and stopping it. A refusal keeps the
// program's text for the panel to show.
import { signal } from "@preact/signals";
import type { Backend, SessionMeta } from "../../../../api";
import type { AppModel } from "../../../../state/app";
import { errorText } from "../../../../util/format";

export type Choice = "local" | "cloud";

export const backendOf = (c: Choice, provider: Backend): Backend =>
  c === "local" ? "whisper" : provider === "openai" ? "openai" : "deepgram";

export class TranscribeActions {
  // Null until the settings are read (or could not be): then the choice they make.
  readonly choice = signal<Choice | null>(null);
  // The cloud provider of the settings.
  readonly provider = signal<Backend>("whisper");
  readonly error = signal<string | null>(null);
  readonly busy = signal(false);
  // "Transcribe again?" is asked.
  readonly confirm = signal(false);

  constructor(private readonly app: Pick<AppModel, "transcription" | "models">) {}

  get picked(): Choice {
    return this.choice.value ?? "local";
  }

  // When the panel appears: whether a job runs (after a visit elsewhere), the models, and the
  // back end the settings name.
  load(): void {
    const { transcription, models } = this.app;
    void transcription.check();
    void models.load();
    transcription.settings().then(
      (s) => {
        this.provider.value = s.provider;
        this.choice.value ??= s.provider === "whisper" ? "local" : "cloud";
      },
      () => {
        this.choice.value ??= "local";
      },
    );
  }

  choose(c: Choice): void {
    this.choice.value = c;
  }

  askAgain(): void {
    this.confirm.value = true;
  }

  dismissAgain(): void {
    this.confirm.value = false;
  }

  async start(meta: SessionMeta): Promise<void> {
    this.confirm.value = false;
    this.error.value = null;
    this.busy.value = true;
    try {
      await this.app.transcription.startSignedIn(backendOf(this.picked, this.provider.value), meta);
    } catch (e) {
      this.error.value = errorText(e);
    } finally {
      this.busy.value = false;
    }
  }

  async stop(): Promise<void> {
    this.error.value = null;
    try {
      await this.app.transcription.stop();
    } catch (e) {
      this.error.value = errorText(e);
    }
  }
}
