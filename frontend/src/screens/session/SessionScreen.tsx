// A session: opening it (which makes it the program's current session), then its places: the
// slides and the review half in the main column; at the side the live recording and markers, the
// markers list and the earlier takes. The side column keeps the recording controls in view while
// the slide, the largest thing on screen, takes the main column.
// While a take runs in another session, opening this one would make the program write the take's
// stop line here, so it waits until that take is stopped.
import { useSignal, useSignalEffect } from "@preact/signals";
import { useEffect } from "preact/hooks";
import type { SessionMeta } from "../../api";
import { Splitter } from "../../components/Splitter";
import { Failure, Loading } from "../../components/States";
import { SlideViewer } from "../../slides/SlideViewer";
import { useApp } from "../../state/app";
import { sessionTitle } from "../../state/library";
import { errorText } from "../../util/format";
import { AddDocuments } from "./AddDocuments";
import { EarlierTakes } from "./EarlierTakes";
import { LivePanel } from "./LivePanel";
import { MarkerBar } from "./MarkerBar";
import { MarkerList } from "./MarkerList";
import { isTake } from "./position";
import { Review } from "./review/Review";
import { SessionDetails } from "./SessionDetails";
import { RunningIn } from "./live/TakeNotices";
import { goneText, isSessionGone } from "./gone";

type Opening = { state: "opening" } | { state: "blocked" } | { state: "error"; error: string } | { state: "open" };

function Documents({ meta }: { meta: SessionMeta }) {
  if (meta.documents.length === 0) return null;
  return (
    <ul class="doc-list" aria-label="Documents">
      {meta.documents.map((d) => (
        <li key={d.id} class={d.error ? "failed" : undefined} title={d.original_filename}>
          <span class="doc-kind">{d.kind}</span> {d.title}
          {d.error && <span class="error"> — {d.error}</span>}
        </li>
      ))}
    </ul>
  );
}

export function SessionLayout({ meta }: { meta: SessionMeta }) {
  return (
    <div class="session-screen">
      <main class="session-main" aria-labelledby="session-title">
        <header class="screen-head">
          <h1 id="session-title">{sessionTitle(meta)}</h1>
          <SessionDetails meta={meta} />
          <Documents meta={meta} />
          <AddDocuments meta={meta} />
        </header>
        <section class="place place-slides" data-place="slides" aria-label="Slides">
          <SlideViewer meta={meta} />
        </section>
        <section class="place place-review" data-place="review" aria-label="Review">
          <Review meta={meta} />
        </section>
      </main>
      <Splitter variable="--right-w" label="Resize the markers panel" min={260} max={560} side="right" />
      <div class="session-side">
        <section class="place place-live card" data-place="live" aria-label="Recording and markers">
          <LivePanel meta={meta} />
          <MarkerBar />
        </section>
        <aside class="right-panel" data-place="side" aria-label="Markers">
          <MarkerList />
        </aside>
        <EarlierTakes meta={meta} />
      </div>
    </div>
  );
}

export function SessionScreen({ course, sessionId }: { course: string; sessionId: string }) {
  const app = useApp();
  const opening = useSignal<Opening>({ state: "opening" });

  const open = async () => {
    // Whether a take runs, and whose, is known only once the window has started.
    await app.whenStarted();
    if (app.session.is(course, sessionId)) {
      opening.value = { state: "open" };
      return;
    }
    if (app.recorder.active.value && !isTake(app, course, sessionId)) {
      opening.value = { state: "blocked" };
      return;
    }
    opening.value = { state: "opening" };
    try {
      const meta = await app.session.open(course, sessionId);
      app.library.remember(meta);
      opening.value = { state: "open" };
    } catch (e) {
      opening.value = { state: "error", error: errorText(e) };
      // Deleted by another program: the lists and the search index learn it now.
      if (isSessionGone(errorText(e)))
        void app.library.refreshCourse(course).then(() => app.searchIndex.sessionsChanged());
    }
  };

  // The screen is drawn anew for another session, so it opens its own once, when it comes.
  // eslint-disable-next-line react-hooks/exhaustive-deps -- once per screen; a failed opening is tried again by its button
  useEffect(() => void open(), []);
  // Once the other take is stopped, this session opens by itself.
  useSignalEffect(() => {
    if (!app.recorder.active.value && opening.peek().state === "blocked") void open();
  });

  const o = opening.value;
  const meta = app.session.meta.value;
  if (o.state === "open" && meta !== null && app.session.is(course, sessionId)) return <SessionLayout meta={meta} />;
  return (
    <main class="screen" aria-label="Session">
      {o.state === "opening" && <Loading>Opening the session…</Loading>}
      {o.state === "error" && isSessionGone(o.error) && (
        <div class="state" role="alert">
          <p>{goneText}</p>
        </div>
      )}
      {o.state === "error" && !isSessionGone(o.error) && (
        <Failure text={o.error} onRetry={() => void open()}>
          The session could not be opened
        </Failure>
      )}
      {o.state === "blocked" && (
        <div class="state" role="alert">
          <p>
            <RunningIn />. Stop it before opening another session.
          </p>
        </div>
      )}
      {o.state === "open" && (
        <div class="state">
          <p>This session is no longer open.</p>
          <a class="button small" href="#/">
            Back to the sessions
          </a>
        </div>
      )}
      {o.state !== "open" && o.state !== "opening" && (
        <p>
          <a href="#/">Back to the sessions</a>
        </p>
      )}
    </main>
  );
}
