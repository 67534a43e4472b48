// Getting a transcript: the back end (local with the model it will use, or the cloud, which
// needs a sign-in), start and stop, the job's progress with an estimate of the time left, and how
// it ended. The job belongs to the window, so its progress is here again after a visit elsewhere.
// The pieces are in transcription/: the choice and the actions on the job (transcribe_actions.ts),
// the back end and Start, the running job, how it went, and the transcribe-again question.
import { useEffect, useMemo } from "preact/hooks";
import type { SessionMeta } from "../../../api";
import { useApp } from "../../../state/app";
import { BackendChoice, StartJob } from "./transcription/BackendChoice";
import { JobOutcome } from "./transcription/JobOutcome";
import { JobElsewhere, RunningJob } from "./transcription/RunningJob";
import { TranscribeActions } from "./transcription/transcribe_actions";
import { TranscribeAgain } from "./transcription/TranscribeAgain";

export function TranscriptionPanel({ meta }: { meta: SessionMeta }) {
  const app = useApp();
  const actions = useMemo(() => new TranscribeActions(app), [app]);
  useEffect(() => actions.load(), [actions]);

  const { transcription } = app;
  const running = transcription.backend.value !== null;
  const here = transcription.writesInto(meta.course, meta.session_id);

  return (
    <section class="transcription card" aria-labelledby="transcription-title">
      <h2 id="transcription-title">Transcription</h2>
      {running && here && <RunningJob actions={actions} />}
      {running && !here && <JobElsewhere />}
      {!running && (
        <>
          <BackendChoice actions={actions} />
          <StartJob meta={meta} actions={actions} />
        </>
      )}
      <JobOutcome meta={meta} actions={actions} />
      <TranscribeAgain meta={meta} actions={actions} />
    </section>
  );
}
