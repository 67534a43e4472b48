// Every session by course with what it holds: its documents (from its record) and the length of
// its recording (from the WAV header, read when the row comes into view). Nothing here opens a
// session, so the program's current session stays as it is.
import { useSignal } from "@preact/signals";
import type { SessionMeta } from "../../api";
import { Dialog } from "../../components/Dialog";
import { ListStates } from "../../components/States";
import { useInView } from "../../components/useInView";
import { WhenNear } from "../../components/WhenNear";
import { useApp } from "../../state/app";
import { sessionTitle, sessionWhen, type CourseEntry } from "../../state/library";
import { routeHash } from "../../state/router";
import { errorText, formatDuration } from "../../util/format";

function AudioCell({ m }: { m: SessionMeta }) {
  const { library } = useApp();
  const ref = useInView<HTMLTableCellElement>(() => library.askAudioLength(m));
  const l = library.audioLength(m).value;
  let text = "…";
  let label = "Reading the recording's length";
  if (l.state === "error") [text, label] = ["?", `The recording's length could not be read: ${l.error}`];
  if (l.state === "ready") {
    if (l.value.kind === "none") [text, label] = ["—", "No recording"];
    else if (l.value.kind === "unknown") [text, label] = ["?", "The recording's length is unknown"];
    else [text, label] = [formatDuration(l.value.ms), `Recording of ${formatDuration(l.value.ms)}`];
  }
  return (
    <td ref={ref} class="audio-length num" title={label} aria-label={label}>
      {text}
    </td>
  );
}

function documentsText(m: SessionMeta): string {
  const n = m.documents.length;
  const bad = m.documents.filter((d) => d.error !== null).length;
  const base = n === 0 ? "none" : n === 1 ? "1 document" : `${n} documents`;
  return bad > 0 ? `${base} (${bad} failed)` : base;
}

function Row({ m, onDelete }: { m: SessionMeta; onDelete: (m: SessionMeta) => void }) {
  const { session, recorder } = useApp();
  const take = recorder.take.value;
  const recording =
    recorder.active.value && (take === null || (take.course === m.course && take.session_id === m.session_id));
  const current = session.is(m.course, m.session_id);
  const href = routeHash({ name: "session", course: m.course, sessionId: m.session_id });
  return (
    <tr class={current ? "current" : undefined}>
      <td>
        <a href={href} class="row-title">
          {sessionTitle(m)}
        </a>
        {current && <span class="badge">current</span>}
      </td>
      <td class="dim when">{sessionWhen(m)}</td>
      <td class="docs">{documentsText(m)}</td>
      <AudioCell m={m} />
      <td class="row-actions">
        <a class="button small secondary" href={href} aria-label={`Open ${sessionTitle(m)}`}>
          Open
        </a>
        <button
          type="button"
          class="small danger-quiet"
          aria-label={`Delete ${sessionTitle(m)}`}
          disabled={recording}
          title={recording ? "Stop the recording first" : undefined}
          onClick={() => onDelete(m)}
        >
          Delete
        </button>
      </td>
    </tr>
  );
}

function CourseSessions({ c, onDelete }: { c: CourseEntry; onDelete: (m: SessionMeta) => void }) {
  const { library } = useApp();
  return (
    <section class="course-block" aria-label={c.name}>
      <h3>{c.name}</h3>
      <ListStates
        value={c.sessions.value}
        loading="Loading sessions…"
        failure="Sessions could not be listed"
        onRetry={() => void library.refreshCourse(c.name)}
        empty="No sessions in this course."
      >
        {(sessions) => (
          <WhenNear height={32 + 38 * sessions.length}>
            {() => (
              <table class="sessions-table">
                <thead>
                  <tr>
                    <th scope="col">Session</th>
                    <th scope="col">Date</th>
                    <th scope="col">Documents</th>
                    <th scope="col" class="num">
                      Audio
                    </th>
                    <th scope="col">
                      <span class="visually-hidden">Actions</span>
                    </th>
                  </tr>
                </thead>
                <tbody>
                  {sessions.map((m) => (
                    <Row key={m.session_id} m={m} onDelete={onDelete} />
                  ))}
                </tbody>
              </table>
            )}
          </WhenNear>
        )}
      </ListStates>
    </section>
  );
}

function DeleteDialog({ m, onClose }: { m: SessionMeta; onClose: () => void }) {
  const app = useApp();
  const busy = useSignal(false);
  const error = useSignal<string | null>(null);
  const title = sessionTitle(m);
  const confirm = async () => {
    busy.value = true;
    error.value = null;
    try {
      await app.library.deleteSession(m.course, m.session_id);
      // The program forgets a deleted current session; so does the window.
      if (app.session.is(m.course, m.session_id)) app.session.clear();
      app.toasts.push(`Deleted “${title}”.`, "info");
      onClose();
    } catch (e) {
      error.value = errorText(e);
      busy.value = false;
    }
  };
  return (
    <Dialog
      title="Delete session?"
      onCancel={onClose}
      busy={busy.value}
      actions={
        <>
          <button type="button" class="secondary" data-autofocus onClick={onClose} disabled={busy.value}>
            Cancel
          </button>
          <button type="button" class="danger" onClick={confirm} disabled={busy.value}>
            {busy.value ? "Deleting…" : "Delete session"}
          </button>
        </>
      }
    >
      <p>
        Delete <strong>“{title}”</strong> of {m.course}, {sessionWhen(m)}? Its recording, documents, markers and notes
        are removed from the data folder. This cannot be undone.
      </p>
      {error.value && (
        <p class="error" role="alert">
          {error.value}
        </p>
      )}
    </Dialog>
  );
}

export function SessionList() {
  const { library } = useApp();
  const deleting = useSignal<SessionMeta | null>(null);
  return (
    <section class="session-list" aria-labelledby="all-sessions-title">
      <h2 id="all-sessions-title">All sessions</h2>
      <ListStates
        value={library.courses.value}
        loading="Loading courses…"
        failure="Courses could not be listed"
        onRetry={() => void library.refresh()}
        empty="No sessions yet. Create the first one above."
      >
        {(courses) => courses.map((c) => <CourseSessions key={c.name} c={c} onDelete={(m) => (deleting.value = m)} />)}
      </ListStates>
      {deleting.value && <DeleteDialog m={deleting.value} onClose={() => (deleting.value = null)} />}
    </section>
  );
}
