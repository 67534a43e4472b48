// What the live panel says about the take besides its state line, each in its own line: what a
// start did to the audio that was there, a take that ended without Stop, a take running in
// another session, an import under way, and how the last action went.
import { useApp } from "../../../state/app";
import { sessionTitle } from "../../../state/library";
import { valueOf } from "../../../state/loadable";
import { routeHash } from "../../../state/router";
import { formatDuration } from "../../../util/format";
import { endedWithoutStop } from "../takes";
import { failedTo, type TakeActions } from "./take_actions";

export function EarlierAudioNote({ actions }: { actions: TakeActions }) {
  const text = actions.takeNote.value;
  if (!text) return null;
  return (
    <p class="warning" role="alert" data-testid="take-note">
      {text}
    </p>
  );
}

// The session's last take was never stopped (the program was closed or ended during it): said
// when the session is opened, until it is set aside or a take begins here.
export function InterruptedNotice({ actions }: { actions: TakeActions }) {
  const { recorder, session } = useApp();
  const audio = valueOf(session.audio.value);
  const loaded = session.events.value.state === "ready";
  const shown =
    !recorder.active.value &&
    !actions.interruptedSeen.value &&
    loaded &&
    audio !== undefined &&
    endedWithoutStop(session.log.value);
  if (!shown) return null;
  return (
    <div class="warning interrupted" role="alert" data-testid="interrupted">
      <span>
        The last recording ended without Stop at {formatDuration(audio.exists ? audio.duration_ms : 0)} (the program was
        closed or stopped). Everything up to then is saved.
      </span>
      <button type="button" class="secondary small" onClick={() => actions.dismissInterrupted()}>
        Dismiss
      </button>
    </div>
  );
}

// "A recording is running in “…”", with a link to that session where it is known.
export function RunningIn() {
  const take = useApp().recorder.take.value;
  return (
    <>
      A recording is running in{" "}
      {take ? (
        <a href={routeHash({ name: "session", course: take.course, sessionId: take.session_id })}>
          “{sessionTitle(take)}”
        </a>
      ) : (
        "another session"
      )}
    </>
  );
}

// One take records at a time: the session it runs in, to go and stop it there.
export function RunningElsewhere() {
  return (
    <p class="note">
      <RunningIn />. Stop it there first.
    </p>
  );
}

export function ActionOutcome({ actions }: { actions: TakeActions }) {
  const error = actions.error.value;
  const importError = actions.importError.value;
  const note = actions.note.value;
  return (
    <>
      {actions.busy.value === "importing" && (
        <p class="progress-line" role="status">
          <span class="spinner" aria-hidden="true" />
          Importing the audio file. This can take a while for a long lecture.
        </p>
      )}
      {error && (
        <p class="error" role="alert">
          {error.what}: <span data-testid="record-error">{error.text}</span>
        </p>
      )}
      {importError && (
        <p class="error" role="alert">
          {failedTo.importing}: <span data-testid="import-error">{importError}</span>
        </p>
      )}
      {note && (
        <p class="ok" role="status">
          {note}
        </p>
      )}
    </>
  );
}
