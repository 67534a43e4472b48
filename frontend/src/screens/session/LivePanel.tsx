// Recording a lecture: Record (continuing the take in audio.wav or starting a new one), Pause and
// Resume, Stop, the timer on the recording timeline, the input level, and importing an audio file
// instead. A failure shows the program's text next to the controls, which stay usable. Every way
// a take ends or is replaced is said here: a new take that the recorder started instead of
// continuing, where the earlier audio went, and a take that ended without Stop.
// The controls keep their places: while a take runs, Record's place shows that it runs, and Pause
// and Stop sit beside it, so a second click never lands on a control that has just appeared.
import { useSignal } from "@preact/signals";
import type { AudioInfo, RecordingState, SessionMeta } from "../../api";
import { audioFilters } from "../../api/file_kinds";
import { Dialog } from "../../components/Dialog";
import { TakeClock } from "../../components/TakeClock";
import { useShortcut } from "../../components/useShortcut";
import { useApp } from "../../state/app";
import { valueOf } from "../../state/loadable";
import { sessionFilePath, sessionTitle } from "../../state/library";
import { routeHash } from "../../state/router";
import { errorText, formatDuration } from "../../util/format";
import { useClickGuard } from "./click_guard";
import { LevelMeter } from "./LevelMeter";
import { SavingStoppedNotice } from "./SavingStopped";
import { isTake } from "./position";
import { archivedTakes, continued, endedWithoutStop, formatName, newArchive, type ArchivedTake } from "./takes";

type Busy = null | "starting" | "pausing" | "resuming" | "stopping" | "importing";

const failedTo: Record<Exclude<Busy, null>, string> = {
  starting: "Recording did not start",
  pausing: "Could not pause",
  resuming: "Could not resume",
  stopping: "Could not stop",
  importing: "Import failed",
};

function format(s: { sample_rate: number; channels: number }): string {
  if (s.sample_rate === 0) return "";
  const rate = `${(s.sample_rate / 1000).toLocaleString("en", { maximumFractionDigits: 1 })} kHz`;
  const ch = s.channels === 1 ? "mono" : s.channels === 2 ? "stereo" : `${s.channels} channels`;
  return `${rate} · ${ch}`;
}

export function LivePanel({ meta }: { meta: SessionMeta }) {
  const app = useApp();
  const { recorder, session, library } = app;
  const busy = useSignal<Busy>(null);
  // What failed (the control the student pressed) and the program's text.
  const error = useSignal<{ what: string; text: string } | null>(null);
  const importError = useSignal<string | null>(null);
  const note = useSignal<string | null>(null);
  const asking = useSignal<null | { kind: "take"; existing: AudioInfo } | { kind: "stop" }>(null);
  // The stopped take's length, shown until the file's own length is read.
  const stoppedMs = useSignal<number | null>(null);
  // What a start did to the audio that was there: said at once, kept until the next action.
  const takeNote = useSignal<string | null>(null);
  const interruptedSeen = useSignal(false);

  const state = recorder.state.value;
  const active = recorder.active.value;
  const mine = active && isTake(app, meta.course, meta.session_id);
  const other = active && !mine;
  const paused = mine && recorder.paused.value;
  // A take that stopped being saved is never shown as running, even before its Stop is answered.
  const unsaved = mine && recorder.stoppedSaving.value !== null;
  const audio = valueOf(session.audio.value);
  const timerMs = stoppedMs.value ?? (audio?.exists ? audio.duration_ms : 0);

  const changed = () => {
    stoppedMs.value = null;
    library.forgetAudioLength(meta.course, meta.session_id);
    void session.loadAudio();
  };

  const run = async (what: Exclude<Busy, null>, f: () => Promise<unknown>) => {
    if (busy.value !== null) return;
    busy.value = what;
    error.value = null;
    note.value = null;
    takeNote.value = null;
    try {
      await f();
    } catch (e) {
      error.value = { what: failedTo[what], text: errorText(e) };
    } finally {
      busy.value = null;
    }
  };

  // The session folder's archived takes, or null when it cannot be read (the start goes on).
  const listTakes = async (): Promise<ArchivedTake[] | null> => {
    const root = valueOf(library.root.value);
    if (root === undefined) return null;
    try {
      return archivedTakes(await app.services.plugins.fs.readDir(sessionFilePath(root, meta, "").replace(/[/\\]$/, "")));
    } catch {
      return null;
    }
  };

  const start = async (fresh: boolean, existing: AudioInfo) => {
    const got: { before: ArchivedTake[] | null; started: RecordingState | null } = { before: null, started: null };
    await run("starting", async () => {
      asking.value = null;
      got.before = await listTakes();
      got.started = await recorder.start(fresh, meta);
      // The log as loaded still ends with the earlier take: this one is said from here on.
      interruptedSeen.value = true;
      library.forgetAudioLength(meta.course, meta.session_id);
      void session.loadAudio();
    });
    // The take runs and its controls are free; what became of the earlier audio is said next.
    const s = got.started;
    if (s === null || !existing.exists || (!fresh && continued(existing, s))) return;
    const after = await listTakes();
    const kept = got.before !== null && after !== null ? newArchive(got.before, after) : null;
    const where =
      kept !== null
        ? `The earlier ${formatDuration(existing.duration_ms)} of audio is kept as ${kept}`
        : `The earlier ${formatDuration(existing.duration_ms)} of audio is kept in the session folder`;
    const mic = formatName(s);
    const was = formatName(existing);
    takeNote.value = fresh
      ? `A new take started. ${where}, listed under Earlier takes.`
      : `A new take started instead of continuing: the microphone records ${mic || "in another format"}, the earlier audio is ${was || "in another format"}. ${where}, listed under Earlier takes.`;
  };

  const record = () =>
    run("starting", async () => {
      const existing = await app.api.audioInfo();
      if (existing.exists) asking.value = { kind: "take", existing };
      else {
        await recorder.start(true, meta);
        interruptedSeen.value = true;
        void session.loadAudio();
      }
    });

  const pauseOrResume = () => {
    if (!mine) return;
    if (recorder.paused.value) void run("resuming", () => recorder.resume());
    else void run("pausing", () => recorder.pause());
  };

  const stop = () =>
    run("stopping", async () => {
      asking.value = null;
      const s = await recorder.stop();
      stoppedMs.value = s.elapsed_ms;
      library.forgetAudioLength(meta.course, meta.session_id);
      // The file gets the last few milliseconds after the stop; the timer and this note both say
      // what the file holds.
      await session.loadAudio();
      if (session.audio.value.state === "ready") stoppedMs.value = null;
      const info = valueOf(session.audio.value);
      note.value = `Recording saved: ${formatDuration(info?.exists ? info.duration_ms : s.elapsed_ms)}.`;
    });

  const importAudio = async () => {
    importError.value = null;
    note.value = null;
    takeNote.value = null;
    let path: string | null;
    try {
      path = await app.services.plugins.dialog.open({ title: "Audio file for this session", filters: audioFilters });
    } catch (e) {
      importError.value = errorText(e);
      return;
    }
    if (path === null) return;
    busy.value = "importing";
    try {
      const r = await app.api.importAudio(path);
      interruptedSeen.value = true;
      note.value = `Imported ${formatDuration(r.duration_ms)} of audio.` + (r.archived_previous ? ` The earlier recording is kept as ${r.archived_previous}.` : "");
      changed();
      // The import's line begins a take of its own in the log.
      void session.loadEvents();
    } catch (e) {
      importError.value = errorText(e);
    } finally {
      busy.value = null;
    }
  };

  useShortcut("p", paused ? "Resume recording" : "Pause recording", pauseOrResume, mine);

  // Each control ignores clicks for a moment after it appeared or changed under the pointer.
  const recordGuard = useClickGuard(mine);
  const pauseGuard = useClickGuard(`${mine}:${paused}`);
  const stopGuard = useClickGuard(mine);

  const loaded = session.events.value.state === "ready";
  const interrupted = !mine && !other && !interruptedSeen.value && loaded && audio !== undefined && endedWithoutStop(session.log.value);
  const root = valueOf(library.root.value);

  const take = recorder.take.value;
  const stateText = mine ? (unsaved ? "Not saving" : paused ? "Paused" : "Recording") : audio?.exists ? "Recorded" : "Not recorded yet";
  const detail = mine && state ? format(state) : audio?.exists ? format(audio) : "";

  return (
    <div class={`live-panel${mine && !unsaved ? (paused ? " is-paused" : " is-recording") : ""}`}>
      <div class="timer-block">
        <div class="timer" role="timer" aria-label="Position on the recording" data-testid="timer">
          {mine ? <TakeClock /> : formatDuration(timerMs)}
        </div>
        <div class="rec-state">
          <span class="rec-dot" aria-hidden="true" />
          <span data-testid="rec-state">{stateText}</span>
          {detail && <span class="dim"> · {detail}</span>}
        </div>
      </div>

      <div class="controls" role="group" aria-label="Recording controls">
        {!mine ? (
          <button type="button" class="record" onClick={recordGuard.guard(() => void record())} disabled={busy.value !== null || other}>
            <span class="rec-dot" aria-hidden="true" />
            {busy.value === "starting" ? "Starting…" : "Record"}
          </button>
        ) : (
          <span class={`record-slot${paused ? " paused" : ""}`} aria-hidden="true">
            <span class="rec-dot" />
            {paused ? "Paused" : "Recording"}
          </span>
        )}
        {mine && (
          <button type="button" class="pause" onClick={pauseGuard.guard(pauseOrResume)} disabled={busy.value !== null} aria-keyshortcuts="P">
            {paused ? "Resume" : "Pause"} <kbd>P</kbd>
          </button>
        )}
        {mine && (
          <button type="button" class="danger" onClick={stopGuard.guard(() => (asking.value ??= { kind: "stop" }))} disabled={busy.value !== null}>
            {busy.value === "stopping" ? "Stopping…" : "Stop"}
          </button>
        )}
        {!mine && (
          <button type="button" class="secondary" onClick={() => void importAudio()} disabled={busy.value !== null || active}>
            {busy.value === "importing" ? "Importing…" : "Import audio file…"}
          </button>
        )}
      </div>

      {mine && root !== undefined && state && (
        <LevelMeter files={app.services.files} path={sessionFilePath(root, meta, meta.audio_file)} rate={state.sample_rate} channels={state.channels} paused={paused} />
      )}

      <SavingStoppedNotice meta={meta} />
      {takeNote.value && (
        <p class="warning" role="alert" data-testid="take-note">
          {takeNote.value}
        </p>
      )}
      {interrupted && (
        <div class="warning interrupted" role="alert" data-testid="interrupted">
          <span>
            The last recording ended without Stop at {formatDuration(audio.exists ? audio.duration_ms : 0)} (the program was closed or stopped). Everything up to then is
            saved.
          </span>
          <button type="button" class="secondary small" onClick={() => (interruptedSeen.value = true)}>
            Dismiss
          </button>
        </div>
      )}

      {other && (
        <p class="note">
          A recording is running in{" "}
          {take ? <a href={routeHash({ name: "session", course: take.course, sessionId: take.session_id })}>“{sessionTitle(take)}”</a> : "another session"}. Stop it there
          first.
        </p>
      )}
      {busy.value === "importing" && (
        <p class="progress-line" role="status">
          <span class="spinner" aria-hidden="true" />
          Importing the audio file. This can take a while for a long lecture.
        </p>
      )}
      {error.value && (
        <p class="error" role="alert">
          {error.value.what}: <span data-testid="record-error">{error.value.text}</span>
        </p>
      )}
      {importError.value && (
        <p class="error" role="alert">
          {failedTo.importing}: <span data-testid="import-error">{importError.value}</span>
        </p>
      )}
      {note.value && (
        <p class="ok" role="status">
          {note.value}
        </p>
      )}

      {asking.value?.kind === "take" && (
        <Dialog
          title="This session already has a recording"
          onCancel={() => (asking.value = null)}
          actions={
            <>
              <button type="button" class="secondary" onClick={() => (asking.value = null)}>
                Cancel
              </button>
              <button type="button" class="secondary" onClick={() => asking.value?.kind === "take" && void start(true, asking.value.existing)}>
                Start a new take
              </button>
              <button type="button" class="primary" data-autofocus onClick={() => asking.value?.kind === "take" && void start(false, asking.value.existing)}>
                Continue this recording
              </button>
            </>
          }
        >
          <p>
            audio.wav holds {formatDuration(asking.value.existing.duration_ms)} of audio. Continue this recording, or start a new take? A new take keeps the earlier one
            as a separate file in the session folder.
          </p>
          <p>
            Continuing works only when the microphone records in the same format as this audio
            {formatName(asking.value.existing) ? ` (${formatName(asking.value.existing)})` : ""}; otherwise a new take starts and the earlier audio is kept as a separate
            file.
          </p>
        </Dialog>
      )}
      {asking.value?.kind === "stop" && (
        <Dialog
          title="Stop recording?"
          onCancel={() => (asking.value = null)}
          actions={
            <>
              <button type="button" class="secondary" data-autofocus onClick={() => (asking.value = null)}>
                Keep recording
              </button>
              <button type="button" class="danger" onClick={() => void stop()}>
                Stop recording
              </button>
            </>
          }
        >
          <p>What was recorded so far is saved. You can continue this recording later with Record.</p>
        </Dialog>
      )}
    </div>
  );
}
