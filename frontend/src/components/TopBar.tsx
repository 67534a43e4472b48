// The bar across the window: where to go, which session is current, and whether a take runs.
import { useApp } from "../state/app";
import { sessionTitle } from "../state/library";
import { stoppedAtText, stoppedSavingText } from "../state/recorder";
import { routeHash } from "../state/router";
import { TakeClock } from "./TakeClock";

export function RecordingIndicator() {
  const { recorder } = useApp();
  const s = recorder.state.value;
  const take = recorder.take.value;
  // A take that stopped being saved is said here wherever the student is, never shown as running.
  const unsaved = recorder.stoppedSaving.value;
  if (unsaved !== null) {
    const inner = (
      <>
        <span class="rec-dot" aria-hidden="true" />
        <span class="rec-text">{stoppedAtText(unsaved)}</span>
      </>
    );
    const title = stoppedSavingText(unsaved);
    return unsaved.take ? (
      <a
        class="rec-indicator failed"
        role="status"
        title={title}
        href={routeHash({ name: "session", course: unsaved.take.course, sessionId: unsaved.take.session_id })}
      >
        {inner}
      </a>
    ) : (
      <span class="rec-indicator failed" role="status" title={title}>
        {inner}
      </span>
    );
  }
  if (s === null || !s.is_recording) {
    return (
      <span class="rec-indicator idle" role="status" aria-label="Not recording">
        <span class="rec-dot" aria-hidden="true" />
        Not recording
      </span>
    );
  }
  const cls = `rec-indicator ${s.is_paused ? "paused" : "live"}`;
  const inner = (
    <>
      <span class="rec-dot" aria-hidden="true" />
      <span class="rec-text">
        {s.is_paused ? "Paused" : "Recording"} <TakeClock />
      </span>
    </>
  );
  return take ? (
    <a
      class={cls}
      role="status"
      href={routeHash({ name: "session", course: take.course, sessionId: take.session_id })}
      title={`Go to ${sessionTitle(take)}`}
    >
      {inner}
    </a>
  ) : (
    <span class={cls} role="status">
      {inner}
    </span>
  );
}

// A quiet word while the search index is rebuilt, wherever the student is.
function IndexRefresh() {
  const { searchIndex } = useApp();
  const b = searchIndex.building.value;
  if (b === null) return null;
  const p = b.progress;
  const part = p !== null && p.total > 0 && p.label !== "starting" && p.label !== "done" ? ` ${p.done}/${p.total}` : "";
  return (
    <a
      class="index-refresh dim"
      href={routeHash({ name: "search" })}
      title="The search index is being updated"
      aria-live="polite"
    >
      Updating search{part}…
    </a>
  );
}

export function TopBar({ onShortcuts }: { onShortcuts: () => void }) {
  const { session, router } = useApp();
  const meta = session.meta.value;
  const r = router.route.value.name;
  const link = (name: "home" | "search" | "models" | "settings", text: string, hint?: string) => (
    <a
      href={routeHash({ name })}
      class={r === name ? "active" : undefined}
      aria-current={r === name ? "page" : undefined}
      title={hint}
    >
      {text}
    </a>
  );
  return (
    <header class="topbar">
      <a class="brand" href="#/">
        Tessaverdin
      </a>
      <div class="current-session" aria-label="Current session">
        {meta ? (
          <a href={routeHash({ name: "session", course: meta.course, sessionId: meta.session_id })}>
            <span class="dim">{meta.course} · </span>
            <span class="current-title">{sessionTitle(meta)}</span>
          </a>
        ) : (
          <span class="dim">No session open</span>
        )}
      </div>
      <RecordingIndicator />
      <IndexRefresh />
      <nav class="topnav" aria-label="Screens">
        {link("home", "Sessions")}
        {link("search", "Search", "Ctrl+K")}
        {link("models", "Models")}
        {link("settings", "Settings")}
        <button
          type="button"
          class="icon"
          aria-label="Keyboard shortcuts"
          title="Keyboard shortcuts (?)"
          onClick={onShortcuts}
        >
          ?
        </button>
      </nav>
    </header>
  );
}
