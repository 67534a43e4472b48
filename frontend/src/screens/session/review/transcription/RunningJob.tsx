// A job that runs: in this session, its progress with an estimate of the time left and Stop; in
// another one, which session it writes into (one job runs at a time).
import { ProgressBar, useClock } from "../../../../components/ProgressBar";
import { useApp } from "../../../../state/app";
import { sessionTitle } from "../../../../state/library";
import { fraction, leftText } from "../../../../state/progress";
import { routeHash } from "../../../../state/router";
import { formatDuration } from "../../../../util/format";
import type { TranscribeActions } from "./transcribe_actions";

function JobProgress() {
  const { transcription } = useApp();
  const p = transcription.progress.value;
  const now = useClock();
  const total = p?.total_ms ?? 0;
  const done = p?.current_ms ?? 0;
  const text =
    p === null
      ? "Preparing the audio…"
      : `${formatDuration(done)} of ${formatDuration(total)} transcribed · ${leftText(transcription.tracker.leftMs(total, now))}`;
  return (
    <ProgressBar fraction={p === null ? null : fraction(done, total)} label="Transcription progress" text={text} />
  );
}

export function RunningJob({ actions }: { actions: TranscribeActions }) {
  const { transcription } = useApp();
  const stopping = transcription.stopping.value;
  return (
    <div class="job" data-testid="transcription-job">
      <JobProgress />
      <div class="job-actions">
        <button type="button" class="danger" onClick={() => void actions.stop()} disabled={stopping}>
          {stopping ? "Stopping…" : "Stop transcription"}
        </button>
        {stopping && <span class="dim">Stopping after the piece of audio under way…</span>}
      </div>
    </div>
  );
}

export function JobElsewhere() {
  const jobSession = useApp().transcription.session.value;
  return (
    <p class="note" role="status">
      A transcription of{" "}
      {jobSession ? (
        <a href={routeHash({ name: "session", course: jobSession.course, sessionId: jobSession.session_id })}>
          “{sessionTitle(jobSession)}”
        </a>
      ) : (
        "another session"
      )}{" "}
      is running. One transcription runs at a time.
    </p>
  );
}
