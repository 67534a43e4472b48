// Recording a lecture: Record (continuing the take in audio.wav or starting a new one), Pause and
// Resume, Stop, the timer on the recording timeline, the input level, and importing an audio file
// instead. A failure shows the program's text next to the controls, which stay usable. Every way
// a take ends or is replaced is said here: a new take that the recorder started instead of
// continuing, where the earlier audio went, and a take that ended without Stop. The pieces are in
// live/: the actions and what they said (take_actions.ts), the state line, the controls, the
// notices and the questions.
import { useMemo } from "preact/hooks";
import type { SessionMeta } from "../../api";
import { useApp } from "../../state/app";
import { sessionFilePath } from "../../state/library";
import { valueOf } from "../../state/loadable";
import { LevelMeter } from "./LevelMeter";
import { SavingStoppedNotice } from "./SavingStopped";
import { TakeActions } from "./live/take_actions";
import { takeFacts } from "./live/take_facts";
import { TakeControls } from "./live/TakeControls";
import { ActionOutcome, EarlierAudioNote, InterruptedNotice, RunningElsewhere } from "./live/TakeNotices";
import { TakeQuestions } from "./live/TakeQuestions";
import { TakeStatus } from "./live/TakeStatus";

export function LivePanel({ meta }: { meta: SessionMeta }) {
  const app = useApp();
  const actions = useMemo(() => new TakeActions(app), [app]);
  const facts = takeFacts(app, meta);
  const { mine, paused, unsaved } = facts;
  const state = app.recorder.state.value;
  const root = valueOf(app.library.root.value);

  return (
    <div class={`live-panel${mine && !unsaved ? (paused ? " is-paused" : " is-recording") : ""}`}>
      <TakeStatus actions={actions} facts={facts} />
      <TakeControls meta={meta} actions={actions} facts={facts} />
      {mine && root !== undefined && state && (
        <LevelMeter
          audioFiles={app.audioFiles}
          path={sessionFilePath(root, meta, meta.audio_file)}
          rate={state.sample_rate}
          channels={state.channels}
          paused={paused}
        />
      )}
      <SavingStoppedNotice meta={meta} />
      <EarlierAudioNote actions={actions} />
      <InterruptedNotice actions={actions} />
      {facts.other && <RunningElsewhere />}
      <ActionOutcome actions={actions} />
      <TakeQuestions meta={meta} actions={actions} />
    </div>
  );
}
