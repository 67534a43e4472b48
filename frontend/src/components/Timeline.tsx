// The lanes under the scrubber: slide changes, markers, annotations and what the transcript
// covers, each item at its place on the recording; a click seeks there. The same items are
// offered as lists for the keyboard and screen readers (the drawn lanes are for the mouse).
import "./review.css";
import type { ReadonlySignal } from "@preact/signals";
import type { ComponentChildren } from "preact";
import { useMemo } from "preact/hooks";
import type { Lanes } from "../state/review";
import { formatDuration } from "../util/format";

type Item = { key: string; atMs: number; toMs?: number; mark: ComponentChildren; tip: string; label: string };

export function laneItems(lanes: Lanes): { name: string; title: string; short: string; items: Item[] }[] {
  return [
    {
      name: "slides",
      short: "Slides",
      title: "Slide changes",
      items: lanes.slides.map((s, i) => ({
        key: `s${i}`,
        atMs: s.atMs,
        mark: s.page,
        tip: `Slide ${s.page} from ${formatDuration(s.atMs)}`,
        label: `${formatDuration(s.atMs)} · Slide ${s.page}`,
      })),
    },
    {
      name: "markers",
      short: "Markers",
      title: "Markers",
      items: lanes.markers.map((m, i) => ({
        key: `m${i}`,
        atMs: m.timestamp_ms,
        mark: m.marker,
        tip: `${m.marker} ${formatDuration(m.timestamp_ms)}${m.note ? ` · ${m.note}` : ""}`,
        label: `${formatDuration(m.timestamp_ms)} · ${m.marker} ${m.note || "(no note)"}`,
      })),
    },
    {
      name: "annotations",
      short: "Notes",
      title: "Annotations",
      items: lanes.annotations.map((a) => {
        const what = a.kind === "highlight" ? "Highlight" : "Note";
        const text = a.text.trim() === "" ? "" : `: ${a.text}`;
        return {
          key: `a${a.id}`,
          atMs: a.atMs,
          mark: a.kind === "highlight" ? "▮" : "✎",
          tip: `${what} on slide ${a.page}${text}`,
          label: `${formatDuration(a.atMs)} · ${what} on slide ${a.page}${text}`,
        };
      }),
    },
    {
      name: "transcript",
      short: "Transcript",
      title: "Transcript coverage",
      items: lanes.coverage.map((c, i) => ({
        key: `t${i}`,
        atMs: c.fromMs,
        toMs: c.toMs,
        mark: null,
        tip: `Transcribed ${formatDuration(c.fromMs)}–${formatDuration(c.toMs)}`,
        label: `${formatDuration(c.fromMs)}–${formatDuration(c.toMs)} · transcribed`,
      })),
    },
  ];
}

// The length the lanes' full width stands for; the waveform above uses the same.
export function timelineSpan(durationMs: number, lanes: Lanes): number {
  return Math.max(durationMs, lanes.endMs, 1);
}

// Slide labels closer than this share of the width would overlap: they fold into one count.
export const foldShare = 0.05;

export type Folded<T> = { atMs: number; items: T[] };

// Items in order of position, each run of neighbours closer than `gapMs` to the one before kept
// together; the run sits where its first item does.
export function foldClose<T extends { atMs: number }>(items: readonly T[], gapMs: number): Folded<T>[] {
  const out: Folded<T>[] = [];
  for (const it of [...items].sort((a, b) => a.atMs - b.atMs)) {
    const last = out[out.length - 1];
    if (last !== undefined && it.atMs - last.items[last.items.length - 1].atMs < gapMs) last.items.push(it);
    else out.push({ atMs: it.atMs, items: [it] });
  }
  return out;
}

// The only part that follows the playing position, so the lanes are not drawn again every frame.
function Playhead({ positionMs, span }: { positionMs: ReadonlySignal<number>; span: number }) {
  return <div class="lane-playhead" style={{ left: `calc(var(--lane-name-w) + (100% - var(--lane-name-w)) * ${Math.min(1, positionMs.value / span)})` }} />;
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
  const pct = (ms: number) => `${Math.min(100, (ms / span) * 100)}%`;
  const rows = useMemo(() => laneItems(lanes), [lanes]);
  return (
    <section class="timeline" aria-label="Timeline">
      <div class="lanes" aria-hidden="true">
        {rows.map((r) => (
          <div key={r.name} class={`lane lane-${r.name}`}>
            <span class="lane-name">{r.short}</span>
            <div class="lane-track">
              {r.name === "slides" &&
                foldClose(r.items, span * foldShare).map((g) =>
                  g.items.length === 1 ? (
                    <span key={g.items[0].key} class="lane-item" style={{ left: pct(g.atMs) }} data-tip={g.items[0].tip} onClick={() => onSeek(g.atMs)}>
                      {g.items[0].mark}
                    </span>
                  ) : (
                    <span key={g.items[0].key} class="lane-item lane-fold" style={{ left: pct(g.atMs) }} tabIndex={-1} data-testid="lane-fold">
                      +{g.items.length}
                      <span class="lane-fold-list">
                        {g.items.map((it) => (
                          <span key={it.key} class="lane-fold-entry" onClick={() => onSeek(it.atMs)}>
                            {it.tip}
                          </span>
                        ))}
                      </span>
                    </span>
                  ),
                )}
              {r.name !== "slides" &&
                r.items.map((it) =>
                  it.toMs !== undefined ? (
                    <span
                      key={it.key}
                      class="lane-span"
                      style={{ left: pct(it.atMs), width: `max(2px, calc(${pct(it.toMs)} - ${pct(it.atMs)}))` }}
                      data-tip={it.tip}
                      onClick={() => onSeek(it.atMs)}
                    />
                  ) : (
                    <span key={it.key} class="lane-item" style={{ left: pct(it.atMs) }} data-tip={it.tip} onClick={() => onSeek(it.atMs)}>
                      {it.mark}
                    </span>
                  ),
                )}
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
                <ul>
                  {r.items.map((it) => (
                    <li key={it.key}>
                      <button type="button" class="link" data-space-shortcut onClick={() => onSeek(it.atMs)}>
                        {it.label}
                      </button>
                    </li>
                  ))}
                </ul>
              )}
            </section>
          ))}
        </div>
      </details>
    </section>
  );
}
