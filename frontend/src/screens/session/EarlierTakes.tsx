// The session's earlier takes: every audio file the recorder or an import moved aside, with its
// length, a player of its own and the way to its folder. The timeline, the markers and the
// transcript belong to the current take (audio.wav), and the list says so.
import { signal, useSignal } from "@preact/signals";
import { useEffect, useMemo } from "preact/hooks";
import type { AudioLength, SessionMeta } from "../../api";
import { Player } from "../../components/Player";
import { RevealRow } from "../../components/RevealButton";
import { useApp } from "../../state/app";
import { sessionFilePath } from "../../state/library";
import { valueOf } from "../../state/loadable";
import { Playback } from "../../state/playback";
import type { CurrentSession } from "../../state/session";
import { errorText, formatDuration } from "../../util/format";
import { archivedTakes, type ArchivedTake } from "./takes";

type Row = ArchivedTake & { length: AudioLength | null };

// Playing an earlier take moves no slide, marker or transcript of the current one.
function detachedPlayback(): Playback {
  return new Playback({ playhead: signal<number | null>(null), slideChanges: signal([]) } as unknown as CurrentSession);
}

export function EarlierTakes({ meta }: { meta: SessionMeta }) {
  const app = useApp();
  const rows = useSignal<Row[] | null>(null);
  const failure = useSignal<string | null>(null);
  const playing = useSignal<string | null>(null);
  const playback = useMemo(detachedPlayback, []);
  const root = valueOf(app.library.root.value);
  // A start, a stop or an import can add a take.
  const audio = app.session.audio.value;
  const active = app.recorder.active.value;

  useEffect(() => {
    if (root === undefined) return;
    let live = true;
    const dir = sessionFilePath(root, meta, "").replace(/[/\\]$/, "");
    void (async () => {
      try {
        const takes = archivedTakes(await app.services.plugins.fs.readDir(dir));
        if (!live) return;
        failure.value = null;
        rows.value = takes.map((t) => ({ ...t, length: rows.peek()?.find((r) => r.name === t.name)?.length ?? null }));
        for (const t of takes) {
          const length = await app.services.audio.lengthOf(sessionFilePath(root, meta, t.name)).catch((): AudioLength => ({ kind: "unknown" }));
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
  }, [root, meta.course, meta.session_id, audio, active]);

  const list = rows.value;
  if (failure.value !== null) {
    return (
      <section class="takes" aria-labelledby="takes-title">
        <h2 id="takes-title">Earlier takes</h2>
        <p class="error">The session folder could not be read: {failure.value}</p>
      </section>
    );
  }
  if (list === null || list.length === 0 || root === undefined) return null;
  return (
    <section class="takes" aria-labelledby="takes-title">
      <h2 id="takes-title">
        Earlier takes <span class="count">{list.length}</span>
      </h2>
      <p class="dim small-print">Kept in the session folder. The timeline, markers and transcript belong to the current take.</p>
      <ol class="take-list">
        {list.map((t) => {
          const path = sessionFilePath(root, meta, t.name);
          const len = t.length === null ? "…" : t.length.kind === "length" ? formatDuration(t.length.ms) : t.length.kind === "none" ? "empty" : "length unknown";
          return (
            <li key={t.name} class="take">
              <div class="take-head">
                <span class="take-name" title={t.takenAt}>
                  {t.name}
                </span>
                <span class="take-length num" data-testid="take-length">
                  {len}
                </span>
              </div>
              <RevealRow class="take-actions" path={path}>
                <button
                  type="button"
                  class="small"
                  aria-pressed={playing.value === t.name}
                  aria-label={`Play ${t.name}`}
                  onClick={() => (playing.value = playing.value === t.name ? null : t.name)}
                >
                  {playing.value === t.name ? "Close player" : "Play"}
                </button>
              </RevealRow>
              {playing.value === t.name && (
                <Player
                  playback={playback}
                  files={app.services.files}
                  path={path}
                  version={t.length?.kind === "length" ? String(t.length.ms) : "0"}
                  durationMs={t.length?.kind === "length" ? t.length.ms : 0}
                  keys={false}
                />
              )}
            </li>
          );
        })}
      </ol>
    </section>
  );
}
