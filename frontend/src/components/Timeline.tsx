// The lanes under the scrubber: slide changes, markers, annotations and what the transcript
// covers, each item at its place on the recording; a click seeks there. The same items are
// offered as lists for the keyboard and screen readers (the drawn lanes are for the mouse).
//
// The lanes are drawn from what fits their pixels, not one element per item: items closer than a
// label's width fold into one count, and transcript stretches closer than a pixel or two join,
// so a lecture with 200,000 markers draws as many marks as the lane has room for. The lists are
// windowed (WindowedList) for the same reason.
import "./review.css";
import type { ReadonlySignal } from "@preact/signals";
import type { ComponentChildren } from "preact";
import { useLayoutEffect, useMemo, useRef, useState } from "preact/hooks";
import type { Lanes } from "../state/review";
import { formatDuration } from "../util/format";
import { WindowedList } from "./WindowedList";

type Item = { key: string; atMs: number; toMs?: number; mark: ComponentChildren; tip: string; label: string };

// One lane: its items are formed only when drawn or listed, so a long lane costs its positions.
export type Lane = {
  name: string;
  title: string;
  short: string;
  items: readonly unknown[];
  atMs: (i: number) => number;
  // Where a stretch ends (lanes of stretches only).
  toMs?: (i: number) => number;
  item: (i: number) => Item;
};

export function laneRows(lanes: Lanes): Lane[] {
  const { slides, markers, annotations, coverage } = lanes;
  return [
    {
      name: "slides",
      short: "Slides",
      title: "Slide changes",
      items: slides,
      atMs: (i) => slides[i].atMs,
      item: (i) => {
        const s = slides[i];
        return {
          key: `s${i}`,
          atMs: s.atMs,
          mark: s.page,
          tip: `Slide ${s.page} from ${formatDuration(s.atMs)}`,
          label: `${formatDuration(s.atMs)} · Slide ${s.page}`,
        };
      },
    },
    {
      name: "markers",
      short: "Markers",
      title: "Markers",
      items: markers,
      atMs: (i) => markers[i].timestamp_ms,
      item: (i) => {
        const m = markers[i];
        return {
          key: `m${i}`,
          atMs: m.timestamp_ms,
          mark: m.marker,
          tip: `${m.marker} ${formatDuration(m.timestamp_ms)}${m.note ? ` · ${m.note}` : ""}`,
          label: `${formatDuration(m.timestamp_ms)} · ${m.marker} ${m.note || "(no note)"}`,
        };
      },
    },
    {
      name: "annotations",
      short: "Notes",
      title: "Annotations",
      items: annotations,
      atMs: (i) => annotations[i].atMs,
      item: (i) => {
        const a = annotations[i];
        const what = a.kind === "highlight" ? "Highlight" : "Note";
        const text = a.text.trim() === "" ? "" : `: ${a.text}`;
        return {
          key: `a${a.id}`,
          atMs: a.atMs,
          mark: a.kind === "highlight" ? "▮" : "✎",
          tip: `${what} on slide ${a.page}${text}`,
          label: `${formatDuration(a.atMs)} · ${what} on slide ${a.page}${text}`,
        };
      },
    },
    {
      name: "transcript",
      short: "Transcript",
      title: "Transcript coverage",
      items: coverage,
      atMs: (i) => coverage[i].fromMs,
      toMs: (i) => coverage[i].toMs,
      item: (i) => {
        const c = coverage[i];
        return {
          key: `t${i}`,
          atMs: c.fromMs,
          toMs: c.toMs,
          mark: null,
          tip: `Transcribed ${formatDuration(c.fromMs)}–${formatDuration(c.toMs)}`,
          label: `${formatDuration(c.fromMs)}–${formatDuration(c.toMs)} · transcribed`,
        };
      },
    },
  ];
}

// The length the lanes' full width stands for; the waveform above uses the same.
export function timelineSpan(durationMs: number, lanes: Lanes): number {
  return Math.max(durationMs, lanes.endMs, 1);
}

// How wide a label or mark is drawn, in pixels: items closer than this fold into one count.
export const labelPx = 28;
// The width of a fold's "+count" label.
const countPx = (count: number) => (count < 2 ? 0 : 18 + 7 * (1 + String(count).length));
// A label centred on its place, kept inside the track at the lecture's start and end.
const labelLeft = (share: number, px: number) => `clamp(${px / 2}px, ${share}%, calc(100% - ${px / 2}px))`;
// Transcript stretches closer than this join into one.
const joinPx = 2;
// The track width counted on before the lanes can be measured.
const unmeasuredTrackPx = 800;
// How many of a fold's items its hover list names.
const foldListed = 12;

// The runs of items (in order of position) that one label stands for: a run starts at an item
// and takes every following item closer than `gapMs` to that first one, so that a label drawn at
// the run's start covers them. Runs are [from, to) index ranges.
export function foldRuns(count: number, atMs: (i: number) => number, gapMs: number): [number, number][] {
  const out: [number, number][] = [];
  for (let i = 0; i < count;) {
    const start = atMs(i);
    let j = i + 1;
    while (j < count && atMs(j) - start < gapMs) j++;
    out.push([i, j]);
    i = j;
  }
  return out;
}

export type Folded<T> = { atMs: number; items: T[] };

export function foldClose<T extends { atMs: number }>(items: readonly T[], gapMs: number): Folded<T>[] {
  const sorted = [...items].sort((a, b) => a.atMs - b.atMs);
  return foldRuns(sorted.length, (i) => sorted[i].atMs, gapMs).map(([from, to]) => ({
    atMs: sorted[from].atMs,
    items: sorted.slice(from, to),
  }));
}

// The width of the lanes' tracks, followed as the window or the column changes.
function useTrackWidth(): [(el: HTMLElement | null) => void, number] {
  const [width, setWidth] = useState(0);
  const el = useRef<HTMLElement | null>(null);
  useLayoutEffect(() => {
    const track = el.current;
    if (track === null) return;
    const measure = () => setWidth(track.getBoundingClientRect().width);
    measure();
    if (typeof ResizeObserver === "undefined") return;
    const o = new ResizeObserver(measure);
    o.observe(track);
    return () => o.disconnect();
  }, []);
  return [
    (e) => {
      el.current = e;
    },
    width > 0 ? width : unmeasuredTrackPx,
  ];
}

// The only part that follows the playing position, so the lanes are not drawn again every frame.
function Playhead({ positionMs, span }: { positionMs: ReadonlySignal<number>; span: number }) {
  return (
    <div
      class="lane-playhead"
      style={{
        left: `calc(var(--lane-name-w) + (100% - var(--lane-name-w)) * ${Math.min(1, positionMs.value / span)})`,
      }}
    />
  );
}

function LaneTrack({
  lane,
  span,
  width,
  onSeek,
}: {
  lane: Lane;
  span: number;
  width: number;
  onSeek: (ms: number) => void;
}) {
  const pct = (ms: number) => `${Math.min(100, (ms / span) * 100)}%`;
  const n = lane.items.length;
  if (lane.toMs !== undefined) {
    // Stretches within a pixel or two of each other join; one span per run.
    const joined: { from: number; to: number; fromMs: number; toMs: number }[] = [];
    const gapMs = (span * joinPx) / width;
    for (let i = 0; i < n; i++) {
      const fromMs = lane.atMs(i);
      const toMs = lane.toMs(i);
      const last = joined.at(-1);
      if (last !== undefined && fromMs - last.toMs < gapMs) {
        last.to = i + 1;
        last.toMs = Math.max(last.toMs, toMs);
      } else joined.push({ from: i, to: i + 1, fromMs, toMs });
    }
    return (
      <>
        {joined.map((j) => {
          const tip =
            j.to - j.from === 1
              ? lane.item(j.from).tip
              : `Transcribed ${formatDuration(j.fromMs)}–${formatDuration(j.toMs)}, with short gaps`;
          return (
            <span
              key={`t${j.from}`}
              class="lane-span"
              style={{ left: pct(j.fromMs), width: `max(2px, calc(${pct(j.toMs)} - ${pct(j.fromMs)}))` }}
              data-tip={tip}
              onClick={() => onSeek(j.fromMs)}
            />
          );
        })}
      </>
    );
  }
  // A fold's count is wider than a slide number once it has more digits: the runs are made again
  // for the width of their longest count, so that no two labels overlap.
  let runs = foldRuns(n, lane.atMs, (span * labelPx) / width);
  let widest = labelPx;
  for (let round = 0; round < 2; round++) {
    const need = countPx(Math.max(...runs.map(([from, to]) => to - from)));
    if (need <= widest) break;
    widest = need;
    runs = foldRuns(n, lane.atMs, (span * widest) / width);
  }
  const share = (ms: number) => Math.min(100, (ms / span) * 100);
  return (
    <>
      {runs.map(([from, to]) => {
        const first = lane.item(from);
        if (to - from === 1) {
          return (
            <span
              key={first.key}
              class="lane-item"
              style={{ left: labelLeft(share(first.atMs), labelPx) }}
              data-at={share(first.atMs)}
              data-tip={first.tip}
              onClick={() => onSeek(first.atMs)}
            >
              {first.mark}
            </span>
          );
        }
        const listed = Math.min(to - from, foldListed);
        return (
          <span
            key={first.key}
            class="lane-item lane-fold"
            style={{ left: labelLeft(share(first.atMs), widest) }}
            data-at={share(first.atMs)}
            tabIndex={-1}
            data-testid="lane-fold"
            onClick={() => onSeek(first.atMs)}
          >
            +{to - from}
            <span class="lane-fold-list">
              {Array.from({ length: listed }, (_, k) => {
                const it = lane.item(from + k);
                return (
                  <span
                    key={it.key}
                    class="lane-fold-entry"
                    onClick={(e) => {
                      e.stopPropagation();
                      onSeek(it.atMs);
                    }}
                  >
                    {it.tip}
                  </span>
                );
              })}
              {to - from > listed && (
                <span class="lane-fold-more dim">and {to - from - listed} more (see the lists below)</span>
              )}
            </span>
          </span>
        );
      })}
    </>
  );
}

export function Timeline({
  lanes,
  durationMs,
  positionMs,
  onSeek,
}: {
  lanes: Lanes;
  durationMs: number;
  positionMs: ReadonlySignal<number>;
  onSeek: (ms: number) => void;
}) {
  const span = timelineSpan(durationMs, lanes);
  const rows = useMemo(() => laneRows(lanes), [lanes]);
  const [trackRef, width] = useTrackWidth();
  return (
    <section class="timeline" aria-label="Timeline">
      <div class="lanes" aria-hidden="true">
        {rows.map((r, k) => (
          <div key={r.name} class={`lane lane-${r.name}`}>
            <span class="lane-name">{r.short}</span>
            <div class="lane-track" ref={k === 0 ? trackRef : undefined}>
              <LaneTrack lane={r} span={span} width={width} onSeek={onSeek} />
            </div>
          </div>
        ))}
        <Playhead positionMs={positionMs} span={span} />
      </div>
      <details class="lane-lists">
        <summary>Timeline as lists</summary>
        <div class="lane-lists-body">
          {rows.map((r) => (
            <section key={r.name} aria-label={r.title}>
              <h3>
                {r.title} <span class="dim">({r.items.length})</span>
              </h3>
              {r.items.length === 0 ? (
                <p class="dim">None.</p>
              ) : (
                <WindowedList
                  as="ul"
                  items={r.items}
                  estimate={22}
                  row={(_, i, props) => {
                    const it = r.item(i);
                    return (
                      <li {...props}>
                        <button type="button" class="link" data-space-shortcut onClick={() => onSeek(it.atMs)}>
                          {it.label}
                        </button>
                      </li>
                    );
                  }}
                />
              )}
            </section>
          ))}
        </div>
      </details>
    </section>
  );
}
