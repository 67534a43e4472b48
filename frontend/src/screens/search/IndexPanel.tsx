// The search index's state above the search: never built, out of date, being built (with the
// build's progress), ready; and the action that builds it.
import { Failure, Loading } from "../../components/States";
import { useApp } from "../../state/app";

// "2024-03-07 14:05:09" as the build records it, shown to the minute.
export function builtAtText(at: string | null): string {
  if (at === null) return "at an unknown time";
  const m = at.match(/^(\d{4}-\d{2}-\d{2}) (\d{2}:\d{2})/);
  return m ? `on ${m[1]} at ${m[2]}` : at;
}

function plural(n: number, one: string, many: string): string {
  return `${n.toLocaleString("en")} ${n === 1 ? one : many}`;
}

export function BuildProgress() {
  const { searchIndex } = useApp();
  const b = searchIndex.building.value;
  if (b === null) return null;
  const p = b.progress;
  const total = p?.total ?? 0;
  const done = p?.done ?? 0;
  let text = "Starting the build…";
  if (p !== null && p.label === "done") text = "Writing the index…";
  else if (p !== null && p.label !== "starting")
    text = `Indexed ${done} of ${plural(total, "session", "sessions")} (${p.label})`;
  else if (p !== null) text = `Reading ${plural(total, "session", "sessions")}…`;
  // A rebuild the window started by itself is a quiet line: the student asked for nothing.
  if (b.auto)
    return (
      <div class="index-progress quiet" data-testid="index-progress">
        <p class="progress-text dim" role="status">
          Updating the search index with the latest changes. {text}
        </p>
        <progress max={Math.max(total, 1)} value={total === 0 ? undefined : done} aria-label="Search index build" />
      </div>
    );
  return (
    <div class="index-progress" data-testid="index-progress">
      <p class="progress-text" role="status">
        Building the search index. {text}
      </p>
      <progress max={Math.max(total, 1)} value={total === 0 ? undefined : done} aria-label="Search index build" />
      <p class="dim small-print">You can keep working; searches use the previous index until the new one is ready.</p>
    </div>
  );
}

export function IndexPanel({ onBuilt }: { onBuilt?: () => void }) {
  const { searchIndex, library, recorder } = useApp();
  const recording = recorder.active.value;
  const courses = library.courses.value;
  const nothingYet = courses.state === "ready" && courses.value.length === 0;
  const f = searchIndex.freshness.value;
  const building = searchIndex.building.value !== null;
  const error = searchIndex.buildError.value;

  const build = async () => {
    await searchIndex.build();
    if (searchIndex.buildError.peek() === null && searchIndex.building.peek() === null) onBuilt?.();
  };
  const button = (label: string, cls: string) => (
    <button type="button" class={cls} disabled={building} onClick={() => void build()}>
      {label}
    </button>
  );

  let body;
  if (building) body = null;
  else if (f.state === "loading") body = <Loading>Reading the search index…</Loading>;
  else if (f.state === "error")
    body = (
      <>
        <Failure text={f.error} onRetry={() => void searchIndex.refresh()}>
          The state of the search index could not be read
        </Failure>
        <p class="dim">Building the index again writes a new one.</p>
        {button("Build search index", "primary")}
      </>
    );
  else if (f.state === "never" && nothingYet)
    body = (
      <p class="dim">
        There is nothing to search yet. Create a session and record, import or annotate a lecture first.
      </p>
    );
  else if (f.state === "never")
    body = (
      <>
        <p>
          <strong>The search index has not been built yet.</strong> Build it once to search what was said, shown and
          noted in all your sessions; it takes a moment per session.
        </p>
        {button("Build search index", "primary")}
      </>
    );
  else if (f.state === "stale")
    body = (
      <>
        <p>
          <strong class="note">The search index is out of date.</strong> {f.why} It was built{" "}
          {builtAtText(f.status.last_built_at)}, so results may miss the newest material.
          {recording && " It is updated by itself once the recording stops."}
        </p>
        {button("Build search index", "primary")}
      </>
    );
  else
    body = (
      <div class="index-ready">
        <p class="dim">
          Index ready: {plural(f.status.sessions_indexed, "session", "sessions")},{" "}
          {plural(f.status.total_chunks, "passage", "passages")}, built {builtAtText(f.status.last_built_at)}.
        </p>
        {button("Rebuild index", "secondary small")}
      </div>
    );

  return (
    <section
      class={`index-panel state-${f.state}`}
      aria-label="Search index"
      data-index-state={building ? "building" : f.state}
    >
      {body}
      <BuildProgress />
      {error !== null && <Failure text={error}>The search index could not be built</Failure>}
    </section>
  );
}
