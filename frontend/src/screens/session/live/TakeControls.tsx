// The recording controls. They keep their places: while a take runs, Record's place shows that it
// runs, and Pause and Stop sit beside it, so a second click never lands on a control that has
// just appeared; each control also ignores clicks for a moment after it appeared or changed under
// the pointer. P pauses and resumes the take of this session.
import type { SessionMeta } from "../../../api";
import { useShortcut } from "../../../components/useShortcut";
import { useApp } from "../../../state/app";
import { useClickGuard } from "../click_guard";
import type { TakeActions } from "./take_actions";
import type { TakeFacts } from "./take_facts";

export function TakeControls({ meta, actions, facts }: { meta: SessionMeta; actions: TakeActions; facts: TakeFacts }) {
  const { recorder } = useApp();
  const { mine, other, paused } = facts;
  const busy = actions.busy.value;
  const active = recorder.active.value;

  const pauseOrResume = () => {
    if (mine) actions.pauseOrResume();
  };
  useShortcut("p", paused ? "Resume recording" : "Pause recording", pauseOrResume, mine);

  const recordGuard = useClickGuard(mine);
  const pauseGuard = useClickGuard(`${mine}:${paused}`);
  const stopGuard = useClickGuard(mine);

  return (
    <div class="controls" role="group" aria-label="Recording controls">
      {!mine ? (
        <button
          type="button"
          class="record"
          onClick={recordGuard.guard(() => void actions.record(meta))}
          disabled={busy !== null || other}
        >
          <span class="rec-dot" aria-hidden="true" />
          {busy === "starting" ? "Starting…" : "Record"}
        </button>
      ) : (
        <span class={`record-slot${paused ? " paused" : ""}`} aria-hidden="true">
          <span class="rec-dot" />
          {paused ? "Paused" : "Recording"}
        </span>
      )}
      {mine && (
        <button
          type="button"
          class="pause"
          onClick={pauseGuard.guard(pauseOrResume)}
          disabled={busy !== null}
          aria-keyshortcuts="P"
        >
          {paused ? "Resume" : "Pause"} <kbd>P</kbd>
        </button>
      )}
      {mine && (
        <button
          type="button"
          class="danger"
          onClick={stopGuard.guard(() => actions.askStop())}
          disabled={busy !== null}
        >
          {busy === "stopping" ? "Stopping…" : "Stop"}
        </button>
      )}
      {!mine && (
        <button
          type="button"
          class="secondary"
          onClick={() => void actions.importAudio(meta)}
          disabled={busy !== null || active}
        >
          {busy === "importing" ? "Importing…" : "Import audio file…"}
        </button>
      )}
    </div>
  );
}
