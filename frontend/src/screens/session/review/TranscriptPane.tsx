// The session's transcript in time order, the line being played highlighted and kept in view.
// Scrolling away stops the following and offers the way back; choosing a line seeks there. The
// lines are drawn where they are seen (WindowedList): a transcript of a whole term opens at once.
import { useComputed, useSignal } from "@preact/signals";
import { memo } from "preact/compat";
import { useCallback, useEffect, useRef } from "preact/hooks";
import { Empty, Failure, Loading } from "../../../components/States";
import { WindowedList, type RowProps, type WindowedListControl } from "../../../components/WindowedList";
import { useApp } from "../../../state/app";
import type { TranscriptLine } from "../../../state/event_log";
import { TranscriptFollower, type LineAt } from "../../../state/review";
import { formatDuration } from "../../../util/format";

const Line = memo(function Line({
  line,
  index,
  current,
  onPick,
  row,
}: {
  line: TranscriptLine;
  index: number;
  current: boolean;
  onPick: (i: number) => void;
  row: RowProps;
}) {
  return (
    <li data-index={index} {...row}>
      <button
        type="button"
        class="line"
        data-space-shortcut
        aria-current={current ? "true" : undefined}
        onClick={() => onPick(index)}
      >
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
  const list = useRef<WindowedListControl | null>(null);

  const lines = follower.value.lines;
  const { index, anchor } = at.value;
  const active = playback.active.value;

  const scrollTo = (i: number) => list.current?.scrollToIndex(i, 1 / 3);

  useEffect(() => {
    if (following.value && active && anchor >= 0) scrollTo(anchor);
  }, [anchor, following.value, active, lines]);

  // Any scroll but the list's own following is the student's.
  const onScroll = (own: boolean) => {
    if (!own && active) following.value = false;
  };

  const pick = useCallback(
    (i: number) => {
      following.value = true;
      playback.seek(follower.peek().lines[i].startMs);
    },
    [follower, following, playback],
  );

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
      {ev.state === "ready" && lines.length === 0 && (
        <Empty>No transcript yet. Transcribe the recording to read along here.</Empty>
      )}
      {ev.state === "ready" && lines.length > 0 && (
        <WindowedList
          class="transcript-lines"
          label="Transcript lines"
          items={lines}
          estimate={40}
          control={list}
          onScroll={onScroll}
          row={(l, i, row) => <Line line={l} index={i} current={i === index} onPick={pick} row={row} />}
        />
      )}
    </section>
  );
}
