// The session's markers with their positions, from its event log, growing as markers are set. An
// entry plays the recording from there (and the slide follows, as from the timeline). A long
// lecture's list is drawn where it is seen (WindowedList), however many markers it holds.
import { ListStates } from "../../components/States";
import { WindowedList } from "../../components/WindowedList";
import { useApp } from "../../state/app";
import { formatDuration } from "../../util/format";

export function MarkerList() {
  const { session, recorder } = useApp();
  const recording = recorder.active.value;
  const ev = session.events.value;
  const markers = session.markers.value;
  return (
    <section class="markers" aria-labelledby="markers-title">
      <h2 id="markers-title">Markers {ev.state === "ready" && <span class="count">{markers.length}</span>}</h2>
      <ListStates
        value={ev.state === "ready" ? { state: "ready", value: markers } : ev}
        loading="Loading markers…"
        failure="The session's events could not be read"
        onRetry={() => void session.loadEvents()}
        empty="No markers yet. Press M, or type a note and press Enter."
      >
        {(list) => (
          <WindowedList
            class="marker-list"
            items={list}
            estimate={31}
            row={(m, _i, props) => (
              <li class="marker" {...props}>
                <button
                  type="button"
                  class="marker-go"
                  title={
                    recording
                      ? "Plays from here once the recording is stopped"
                      : `Play from ${formatDuration(m.timestamp_ms)}`
                  }
                  onClick={() => session.goTo({ kind: "time", ms: m.timestamp_ms })}
                >
                  <span class="marker-time num">{formatDuration(m.timestamp_ms)}</span>
                  <span class="marker-symbol">{m.marker}</span>
                  <span class="marker-note">{m.note || <span class="dim">(no note)</span>}</span>
                </button>
              </li>
            )}
          />
        )}
      </ListStates>
    </section>
  );
}
