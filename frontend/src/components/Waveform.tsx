// The overview of a recording's loudness above the scrubber, the played part darker. A click
// seeks there (the scrubber below is the keyboard's way to the same place).
import { useSignal } from "@preact/signals";
import { useEffect, useRef } from "preact/hooks";
import type { AudioFiles } from "../state/audio_files";
import { filledPeaks } from "../state/waveform";
import { errorText } from "../util/format";

const columns = 800;

export function Waveform({
  audioFiles,
  path,
  version,
  positionMs,
  durationMs,
  spanMs,
  onSeek,
}: {
  audioFiles: AudioFiles;
  path: string;
  // Changes when the file changes (a new take, an import), so the overview is read again.
  version: string;
  positionMs: number;
  durationMs: number;
  // The length the full width stands for, the timeline's too, so a moment sits at one x in both;
  // the recording fills its share from the left.
  spanMs?: number;
  onSeek: (ms: number) => void;
}) {
  const canvas = useRef<HTMLCanvasElement>(null);
  const peaks = useSignal<Float32Array | null>(null);
  const failure = useSignal<string | null>(null);

  useEffect(() => {
    const stop = new AbortController();
    peaks.value = null;
    failure.value = null;
    audioFiles
      .overview(path, columns, (r) => (peaks.value = filledPeaks(r.peaks)), stop.signal)
      .catch((e) => {
        if (!stop.signal.aborted) failure.value = errorText(e);
      });
    return () => stop.abort();
  }, [audioFiles, path, version, peaks, failure]);

  const span = Math.max(spanMs ?? 0, durationMs);
  // Whole columns: the canvas is drawn again only when the played part grows by one.
  const played = span > 0 ? Math.round(Math.min(1, positionMs / span) * columns) / columns : 0;
  const filled = span > 0 ? Math.min(1, durationMs / span) : 1;
  const shown = peaks.value;
  useEffect(() => draw(canvas.current, shown, played, filled), [shown, played, filled]);

  const onClick = (e: MouseEvent) => {
    const el = e.currentTarget as HTMLElement;
    const box = el.getBoundingClientRect();
    if (box.width <= 0 || durationMs <= 0) return;
    onSeek(Math.min(durationMs, Math.round(((e.clientX - box.left) / box.width) * span)));
  };

  return (
    <div
      class="waveform"
      aria-hidden="true"
      onClick={onClick}
      data-played={played.toFixed(4)}
      data-state={failure.value ? "failed" : peaks.value ? "ready" : "loading"}
    >
      <canvas ref={canvas} width={columns} height={64} />
      {failure.value && <span class="waveform-note dim">No overview: {failure.value}</span>}
    </div>
  );
}

// `played` and `filled` are shares of the width: up to where it has played, and where the
// recording ends.
function draw(c: HTMLCanvasElement | null, peaks: Float32Array | null, played: number, filled: number): void {
  if (c === null) return;
  let g: CanvasRenderingContext2D | null = null;
  try {
    g = c.getContext("2d");
  } catch {
    return;
  }
  if (g === null) return;
  const { width, height } = c;
  g.clearRect(0, 0, width, height);
  if (peaks === null) return;
  const style = getComputedStyle(c);
  const done = style.getPropertyValue("--wave-played").trim() || "#3b5bdb";
  const rest = style.getPropertyValue("--wave-rest").trim() || "#b8c2d6";
  const mid = height / 2;
  const edge = played * width;
  const end = Math.max(1, Math.round(filled * width));
  for (let x = 0; x < end; x++) {
    const i = Math.min(peaks.length - 1, Math.floor((x / end) * peaks.length));
    // Quiet speech is still visible next to loud moments.
    const h = Math.max(1, Math.sqrt(peaks[i]) * (height - 2));
    g.fillStyle = x < edge ? done : rest;
    g.fillRect(x, mid - h / 2, 1, h);
  }
}
