// The review half of the session screen: the player with its waveform, the timeline of what
// happened, the transcript in step with the audio, transcription and export.
import "./review.css";
import { useComputed } from "@preact/signals";
import type { SessionMeta } from "../../../api";
import { Player } from "../../../components/Player";
import { annotationItems } from "../../../slides/replay";
import { Loading } from "../../../components/States";
import { Timeline, timelineSpan } from "../../../components/Timeline";
import { useApp } from "../../../state/app";
import { sessionFilePath } from "../../../state/library";
import { valueOf } from "../../../state/loadable";
import { timelineLanes } from "../../../state/review";
import { isTake } from "../position";
import { ExportPanel } from "./ExportPanel";
import { TranscriptionPanel } from "./TranscriptionPanel";
import { TranscriptPane } from "./TranscriptPane";

function Playback({ meta }: { meta: SessionMeta }) {
  const app = useApp();
  const { session, playback, library, recorder } = app;
  const lanes = useComputed(() =>
    timelineLanes({
      slides: session.slideChanges.value,
      markers: session.markers.value,
      annotations: annotationItems(session.log.value.annotationLines).filter((a) =>
        session.takes.value.current.annotationIds.has(a.id),
      ),
      transcript: session.transcript.value,
    }),
  );
  const position = useComputed(() => (playback.active.value ? playback.positionMs.value : 0));
  const audio = session.audio.value;
  const root = valueOf(library.root.value);
  const recordingHere = recorder.active.value && isTake(app, meta.course, meta.session_id);

  const duration = playback.active.value
    ? playback.durationMs.value
    : audio.state === "ready" && audio.value.exists
      ? audio.value.duration_ms
      : 0;
  // The waveform and the lanes share one time scale.
  const span = timelineSpan(duration, lanes.value);
  let player;
  if (recordingHere) player = <p class="dim">The recording can be played back once it is stopped.</p>;
  else if (audio.state === "loading" || root === undefined) player = <Loading>Looking at the recording…</Loading>;
  else if (audio.state === "error") player = <p class="error">The recording could not be looked at: {audio.error}</p>;
  else if (!audio.value.exists)
    player = <p class="dim">No recording yet. Record the lecture or import an audio file above.</p>;
  else
    player = (
      <Player
        playback={playback}
        audioFiles={app.audioFiles}
        path={sessionFilePath(root, meta, meta.audio_file)}
        version={String(audio.value.duration_ms)}
        durationMs={audio.value.duration_ms}
        spanMs={span}
        slidesHaveArrows={meta.documents.some((d) => d.viewable)}
      />
    );

  return (
    <section class="playback card" aria-label="Playback">
      {player}
      <Timeline lanes={lanes.value} durationMs={duration} positionMs={position} onSeek={(ms) => playback.seek(ms)} />
    </section>
  );
}

export function Review({ meta }: { meta: SessionMeta }) {
  return (
    <div class="review">
      <Playback meta={meta} />
      <div class="review-columns">
        <TranscriptPane />
        <div class="review-side">
          <TranscriptionPanel meta={meta} />
          <ExportPanel />
        </div>
      </div>
    </div>
  );
}
