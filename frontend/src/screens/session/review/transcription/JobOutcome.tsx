// How the last try went: the program's refusal of a start or a stop, and how this session's job
// ended (finished with its line count, stopped where it was, failed with its text, or ended).
import type { SessionMeta } from "../../../../api";
import { useApp } from "../../../../state/app";
import { formatDuration } from "../../../../util/format";
import type { TranscribeActions } from "./transcribe_actions";

export function JobOutcome({ meta, actions }: { meta: SessionMeta; actions: TranscribeActions }) {
  const { transcription, session } = useApp();
  const running = transcription.backend.value !== null;
  const here = transcription.writesInto(meta.course, meta.session_id);
  const outcome = here && !running && transcription.linesRead.value ? transcription.outcome.value : null;
  const p = transcription.progress.value;
  const lines = session.transcript.value.length;
  const error = actions.error.value;
  return (
    <>
      {error && (
        <p class="error" role="alert" data-testid="transcription-error">
          {error}
        </p>
      )}
      {outcome === "failed" && (
        <p class="error" role="alert" data-testid="transcription-error">
          The transcription failed: {transcription.error.value}
        </p>
      )}
      {outcome === "done" && (
        <p class="ok" role="status" data-testid="transcription-outcome">
          Transcription finished: {lines} {lines === 1 ? "line" : "lines"} in the transcript.
        </p>
      )}
      {outcome === "stopped" && (
        <p class="note" role="status" data-testid="transcription-outcome">
          Stopped{p ? ` at ${formatDuration(p.current_ms)} of ${formatDuration(p.total_ms)}` : ""}. The lines written so
          far are kept.
        </p>
      )}
      {outcome === "ended" && (
        <p class="note" role="status" data-testid="transcription-outcome">
          The transcription ended.
        </p>
      )}
    </>
  );
}
