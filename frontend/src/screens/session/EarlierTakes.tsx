// The session's earlier takes: every audio file the recorder or an import moved aside, with its
// length, a player of its own, the way to its folder, and the markers and notes made during that
// take (state/takes.ts tells which), each playing the take from its moment. The timeline, the
// markers and the transcript above belong to the current take (audio.wav), and the list says so.
import { effect, signal, useSignal } from "@preact/signals";
import { useEffect, useLayoutEffect, useMemo } from "preact/hooks";
import type { AudioLength, SessionMeta } from "../../api";
import { Player } from "../../components/Player";
import { RevealRow } from "../../components/RevealButton";
import { annotationItems } from "../../slides/replay";
import { useApp } from "../../state/app";
import type { SlideChange } from "../../state/event_log";
import { sessionFilePath } from "../../state/library";
import { valueOf } from "../../state/loadable";
import { Playback } from "../../state/playback";
import type { AnnotationItem } from "../../state/review";
import { earlierTakes, type ArchivedTake, type EarlierTake } from "../../state/takes";
import { errorText, formatDuration } from "../../util/format";

type Row = ArchivedTake & { length: AudioLength | null };

// A moment of an earlier take to play from, asked for by a click.
type Ask = { name: string; ms: number };

type Moment = { key: string; atMs: number; label: string; mark: string };

function momentsOf(take: EarlierTake, notes: readonly AnnotationItem[]): Moment[] {
  const out: Moment[] = take.markers.map((m, i) => ({
    key: `m${i}`,
    atMs: m.timestamp_ms,
    mark: m.marker,
    label: m.note || "(no note)",
  }));
  for (const a of notes) {
    if (!take.annotationIds.has(a.id)) continue;
    const what = a.kind === "highlight" ? "Highlight" : "Note";
    out.push({
      key: `a${a.id}`,
      atMs: a.atMs,
      mark: a.kind === "highlight" ? "▮" : "✎",
      label: `${what} on slide ${a.page}${a.text.trim() ? `: ${a.text}` : ""}`,
    });
  }
  return out.sort((a, b) => a.atMs - b.atMs);
}

export function EarlierTakes({ meta }: { meta: SessionMeta }) {
  const app = useApp();
  const { session } = app;
  const rows = useSignal<Row[] | null>(null);
  const failure = useSignal<string | null>(null);
  const playing = useSignal<string | null>(null);
  // Where the open player stands; the session learns it as the earlier take's position, so a
  // marker set meanwhile goes to that take.
  const playhead = useMemo(() => signal<number | null>(null), []);
  // An earlier take has no slide changes to follow: playing it moves no slide of the current one.
  const playback = useMemo(() => new Playback({ playhead, slideChanges: signal<SlideChange[]>([]) }), [playhead]);
  const asked = useSignal<Ask | null>(null);
  const root = valueOf(app.library.root.value);
  // A start, a stop or an import can add a take.
  const audio = session.audio.value;
  const active = app.recorder.active.value;

  // Passed on at once (an effect of the page's rendering would run later than a key pressed
  // right after the click); cleared with the player, and when the screen goes.
  useEffect(() => {
    const stop = effect(() => {
      const name = playing.value;
      const ms = playhead.value;
      session.earlierPlayhead.value = name !== null && ms !== null ? { archive: name, ms } : null;
    });
    return () => {
      stop();
      session.earlierPlayhead.value = null;
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- the signal effect follows the take and its position itself; it is set up once, while the list is shown
  }, []);

  // The folder is found by these two alone: the session's other fields change with every edit.
  const { course, session_id } = meta;
  useEffect(() => {
    if (root === undefined) return;
    const where = { course, session_id };
    let live = true;
    void (async () => {
      try {
        const takes = await app.library.archivedTakes(where);
        if (!live) return;
        failure.value = null;
        rows.value = takes.map((t) => ({ ...t, length: rows.peek()?.find((r) => r.name === t.name)?.length ?? null }));
        for (const t of takes) {
          const length = await app.library.fileAudioLength(where, t.name);
          if (!live) return;
          rows.value = (rows.peek() ?? []).map((r) => (r.name === t.name ? { ...r, length } : r));
        }
      } catch (e) {
        if (live) failure.value = errorText(e);
      }
    })();
    return () => {
      live = false;
    };
  }, [app.library, root, course, session_id, audio, active, rows, failure]);

  // Once the asked take's player is in (its element attached in the same commit), it plays from
  // the moment asked: within the click that asked, so one click plays.
  useLayoutEffect(() => {
    const a = asked.peek();
    if (a === null || a.name !== playing.value) return;
    asked.value = null;
    playback.seek(a.ms);
    playback.play();
  }, [playback, playing.value, asked, asked.value]);

  const playFrom = (name: string, ms: number) => {
    if (playing.peek() === name) {
      playback.seek(ms);
      playback.play();
      return;
    }
    asked.value = { name, ms };
    playing.value = name;
  };

  const list = rows.value;
  const takes = useMemo(
    () =>
      list === null
        ? []
        : earlierTakes(
            session.takes.value,
            list.map((r) => r.name),
          ),
    [list, session.takes.value],
  );
  const notes = useMemo(() => annotationItems(session.log.value.annotationLines), [session.log.value]);
  if (failure.value !== null) {
    return (
      <section class="takes" aria-labelledby="takes-title">
        <h2 id="takes-title">Earlier takes</h2>
        <p class="error">The session folder could not be read: {failure.value}</p>
      </section>
    );
  }
  if (list === null || takes.length === 0 || root === undefined) return null;
  return (
    <section class="takes" aria-labelledby="takes-title">
      <h2 id="takes-title">
        Earlier takes <span class="count">{takes.length}</span>
      </h2>
      <p class="dim small-print">
        Kept in the session folder. The timeline, markers and transcript above belong to the current take; each earlier
        take keeps its own.
      </p>
      <ol class="take-list">
        {takes.map((t, i) => {
          const row = t.archive === null ? undefined : list.find((r) => r.name === t.archive);
          const moments = momentsOf(t, notes);
          const path = row === undefined ? null : sessionFilePath(root, meta, row.name);
          const len =
            row === undefined
              ? ""
              : row.length === null
                ? "…"
                : row.length.kind === "length"
                  ? formatDuration(row.length.ms)
                  : row.length.kind === "none"
                    ? "empty"
                    : "length unknown";
          const open = row !== undefined && playing.value === row.name;
          return (
            <li key={t.archive ?? `take-${i}`} class="take">
              <div class="take-head">
                <span class="take-name" title={row?.takenAt}>
                  {row?.name ?? t.archive ?? "An earlier take"}
                </span>
                {row !== undefined && (
                  <span class="take-length num" data-testid="take-length">
                    {len}
                  </span>
                )}
              </div>
              {row === undefined && <p class="dim small-print">Its audio is not in the session folder.</p>}
              {row !== undefined && path !== null && (
                <RevealRow class="take-actions" path={path}>
                  <button
                    type="button"
                    class="small"
                    aria-label={open ? `Close the player of ${row.name}` : `Play ${row.name}`}
                    onClick={() => (open ? (playing.value = null) : playFrom(row.name, 0))}
                  >
                    {open ? "Close player" : "Play"}
                  </button>
                </RevealRow>
              )}
              {open && path !== null && (
                <Player
                  playback={playback}
                  audioFiles={app.audioFiles}
                  path={path}
                  // An archived take is never written again: its player needs no new version
                  // when its length is read, which would attach it again and stop the playing.
                  version="archived"
                  durationMs={row.length?.kind === "length" ? row.length.ms : 0}
                  keys={false}
                />
              )}
              {moments.length > 0 && (
                <ol class="take-moments" aria-label={`Markers and notes of ${row?.name ?? "this take"}`}>
                  {moments.map((m) => (
                    <li key={m.key}>
                      {row !== undefined ? (
                        <button
                          type="button"
                          class="marker-go"
                          title={`Play ${row.name} from ${formatDuration(m.atMs)}`}
                          onClick={() => playFrom(row.name, m.atMs)}
                        >
                          <span class="marker-time num">{formatDuration(m.atMs)}</span>
                          <span class="marker-symbol">{m.mark}</span>
                          <span class="marker-note">{m.label}</span>
                        </button>
                      ) : (
                        <span class="marker-go">
                          <span class="marker-time num">{formatDuration(m.atMs)}</span>
                          <span class="marker-symbol">{m.mark}</span>
                          <span class="marker-note">{m.label}</span>
                        </span>
                      )}
                    </li>
                  ))}
                </ol>
              )}
            </li>
          );
        })}
      </ol>
    </section>
  );
}
