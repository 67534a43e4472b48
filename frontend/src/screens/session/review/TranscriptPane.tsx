// The session's transcript in time order, the line being played highlighted and kept in view.
// Scrolling away stops the following and offers the way back; choosing a line seeks there.
import { useComputed, useSignal } from "@preact/signals";
import { memo } from "preact/compat";
import { useCallback, useEffect, useRef } from "preact/hooks";
import { Empty, Failure, Loading } from "../../../components/States";
import { useApp } from "../../../state/app";
import type { TranscriptLine } from "../../../state/event_log";
import { TranscriptFollower, type LineAt } from "../../../state/review";
import { formatDuration } from "../../../util/format";

const Line = memo(function Line({ line, index, current, onPick }: { line: TranscriptLine; index: number; current: boolean; onPick: (i: number) => void }) {
  return (
    <li data-index={index}>
      <button type="button" class="line" data-space-shortcut aria-current={current ? "true" : undefined} onClick={() => onPick(index)}>
        <span class="line-time num">{formatDuration(line.startMs)}</span>
        <span class="line-text">{line.text}</span>
      </button>
    </li>
  );
});

export function TranscriptPane() {
  const { session, playback } = useApp();
  const follower = useComputed(() => new TranscriptFollower(session.transcript.value));
  // The answer before stays while the line is the same, so that the pane renders again only when
  // the line changes, not with every frame.
  const lastAt = useRef<LineAt | null>(null);
  const at = useComputed(() => {
    const next = follower.value.at(playback.positionMs.value);
    const last = lastAt.current;
    if (last !== null && last.index === next.index && last.anchor === next.anchor) return last;
    return (lastAt.current = next);
  });
  const following = useSignal(true);
  const list = useRef<HTMLOListElement>(null);
  // Where our own scrolling put the list; any other scroll is the student's.
  const ownScroll = useRef<number | null>(null);

  const lines = follower.value.lines;
  const { index, anchor } = at.value;
  const active = playback.active.value;

  const scrollTo = (i: number) => {
    const box = list.current;
    const row = box?.querySelector<HTMLElement>(`li[data-index="${i}"]`);
    if (!box || !row) return;
    const top = Math.max(0, row.offsetTop - box.clientHeight / 3);
    if (Math.abs(box.scrollTop - top) < 1) return;
    ownScroll.current = top;
    box.scrollTop = top;
  };

  useEffect(() => {
    if (following.value && active && anchor >= 0) scrollTo(anchor);
  }, [anchor, following.value, active, lines]);

  const onScroll = () => {
    const box = list.current;
    if (box === null) return;
    const own = ownScroll.current;
    if (own !== null && Math.abs(box.scrollTop - Math.min(own, box.scrollHeight - box.clientHeight)) < 2) return;
    ownScroll.current = null;
    if (active) following.value = false;
  };

  const pick = useCallback((i: number) => {
    following.value = true;
    playback.seek(follower.peek().lines[i].startMs);
  }, []);

  const ev = session.events.value;
  return (
    <section class="transcript-pane" aria-label="Transcript">
      <header class="pane-head">
        <h2>Transcript {ev.state === "ready" && <span class="count">{lines.length}</span>}</h2>
        {active && !following.value && lines.length > 0 && (
          <button
            type="button"
            class="small secondary"
            onClick={() => {
              following.value = true;
              if (anchor >= 0) scrollTo(anchor);
            }}
          >
            Back to playing
          </button>
        )}
      </header>
      {ev.state === "loading" && <Loading>Loading the transcript…</Loading>}
      {ev.state === "error" && (
        <Failure text={ev.error} onRetry={() => void session.loadEvents()}>
          The session's events could not be read
        </Failure>
      )}
      {ev.state === "ready" && lines.length === 0 && <Empty>No transcript yet. Transcribe the recording to read along here.</Empty>}
      {ev.state === "ready" && lines.length > 0 && (
        <ol class="transcript-lines" ref={list} onScroll={onScroll} aria-label="Transcript lines">
          {lines.map((l, i) => (
            <Line key={i} line={l} index={i} current={i === index} onPick={pick} />
          ))}
        </ol>
      )}
    </section>
  );
}
