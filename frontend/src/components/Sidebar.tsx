// The courses and their sessions, newest first. Choosing a session opens it.
import { useSignal } from "@preact/signals";
import type { SessionMeta } from "../api";
import { useApp } from "../state/app";
import { sessionTitle, sessionWhen, type CourseEntry } from "../state/library";
import { routeHash } from "../state/router";
import { ListStates } from "./States";
import { WhenNear } from "./WhenNear";

function SessionLink({ m }: { m: SessionMeta }) {
  const { session, recorder } = useApp();
  const current = session.is(m.course, m.session_id);
  const take = recorder.take.value;
  const recording = take !== null && take.course === m.course && take.session_id === m.session_id;
  const title = sessionTitle(m);
  const named = m.name.trim() !== "";
  return (
    <li class={`session${current ? " current" : ""}`}>
      <a
        href={routeHash({ name: "session", course: m.course, sessionId: m.session_id })}
        aria-current={current ? "true" : undefined}
        title={title}
      >
        <span class="session-name">{title}</span>
        {recording && <span class="rec-dot live" title="Recording" aria-label="recording" />}
        {/* A session without a name is already titled by its date and time. */}
        {named && <span class="dim session-date">{sessionWhen(m)}</span>}
      </a>
    </li>
  );
}

function Course({ c }: { c: CourseEntry }) {
  const { library } = useApp();
  const open = useSignal(true);
  const s = c.sessions.value;
  const id = `course-${encodeURIComponent(c.name)}`;
  return (
    <li class="course">
      <h3>
        <button
          type="button"
          class="course-toggle"
          aria-expanded={open.value}
          aria-controls={id}
          onClick={() => (open.value = !open.value)}
        >
          {c.name}
        </button>
      </h3>
      {open.value && (
        <div id={id}>
          <ListStates
            value={s}
            loading="Loading sessions…"
            failure="Sessions could not be listed"
            onRetry={() => void library.refreshCourse(c.name)}
            empty="No sessions."
          >
            {(sessions) => (
              <WhenNear height={30 * sessions.length}>
                {() => (
                  <ul class="sessions">
                    {sessions.map((m) => (
                      <SessionLink key={m.session_id} m={m} />
                    ))}
                  </ul>
                )}
              </WhenNear>
            )}
          </ListStates>
        </div>
      )}
    </li>
  );
}

export function Sidebar() {
  const { library } = useApp();
  return (
    <nav class="sidebar" aria-label="Courses and sessions">
      <div class="sidebar-head">
        <h2>Courses</h2>
        <a class="button small" href="#/">
          New session
        </a>
      </div>
      <section id="courses">
        <ListStates
          value={library.courses.value}
          loading="Loading courses…"
          failure="Courses could not be listed"
          onRetry={() => void library.refresh()}
          empty="No courses yet. Create a session to start one."
        >
          {(courses) => (
            <ul class="courses">
              {courses.map((c) => (
                <Course key={c.name} c={c} />
              ))}
            </ul>
          )}
        </ListStates>
      </section>
    </nav>
  );
}
