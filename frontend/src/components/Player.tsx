// The player of a session's recording: audio.wav played in pieces read as byte ranges through the
// asset scheme (see segmented_audio.ts), so a seek anywhere in a long file is one small read; the
// buttons and keys to play, skip and change speed, the waveform overview and the scrubber.
import "./review.css";
import { useLayoutEffect, useRef } from "preact/hooks";
import type { DataFiles } from "../api";
import { playbackRates, type Playback } from "../state/playback";
import { SegmentedAudio } from "./segmented_audio";
import { formatDuration } from "../util/format";
import { useShortcut } from "./useShortcut";
import { Waveform } from "./Waveform";

function rateLabel(r: number): string {
  return `${r}×`;
}

export function Player({
  playback,
  files,
  path,
  version,
  durationMs,
}: {
  playback: Playback;
  files: DataFiles;
  path: string;
  version: string;
  // The length the program measured; the element's own takes over once it has read the file.
  durationMs: number;
}) {
  const first = useRef<HTMLAudioElement>(null);
  const second = useRef<HTMLAudioElement>(null);

  useLayoutEffect(() => {
    const media = new SegmentedAudio(files, path, [first.current!, second.current!]);
    playback.attach(media, `${path}#${version}`, durationMs);
    const onPlayState = () => playback.playStateChanged();
    const onTime = () => playback.timeChanged();
    const onMeta = () => playback.durationKnown();
    const onError = () => {
      playback.loadingChanged(false);
      playback.failed(`The recording could not be played: ${media.lastError ?? "unknown error"}.`);
    };
    const onWaiting = () => playback.loadingChanged(true);
    const onReady = () => playback.loadingChanged(false);
    media.addEventListener("waiting", onWaiting);
    media.addEventListener("canplay", onReady);
    media.addEventListener("play", onPlayState);
    media.addEventListener("pause", onPlayState);
    media.addEventListener("timeupdate", onTime);
    media.addEventListener("durationchange", onMeta);
    media.addEventListener("error", onError);
    void media.open();
    return () => {
      playback.detach(media);
      media.close();
    };
  }, [path, version]);

  useShortcut(" ", "Play or pause", () => playback.toggle());
  useShortcut("ArrowLeft", "Back 5 seconds", () => playback.skip(-5000));
  useShortcut("ArrowRight", "Forward 5 seconds", () => playback.skip(5000));
  useShortcut("shift+ArrowLeft", "Back 30 seconds", () => playback.skip(-30000));
  useShortcut("shift+ArrowRight", "Forward 30 seconds", () => playback.skip(30000));
  useShortcut("[", "Slower", () => playback.stepRate(-1));
  useShortcut("]", "Faster", () => playback.stepRate(1));

  const pos = playback.positionMs.value;
  const total = playback.durationMs.value;
  const playing = playback.playing.value;
  const where = `${formatDuration(pos)} of ${formatDuration(total)}`;

  return (
    <div class="player" role="group" aria-label="Player" aria-busy={playback.loading.value} data-state={playback.loading.value ? "loading" : "ready"}>
      <audio ref={first} />
      <audio ref={second} />
      <div class="player-controls">
        <button type="button" class="icon skip" aria-label="Back 30 seconds" title="Back 30 seconds (Shift+←)" onClick={() => playback.skip(-30000)}>
          −30
        </button>
        <button type="button" class="icon skip" aria-label="Back 5 seconds" title="Back 5 seconds (←)" onClick={() => playback.skip(-5000)}>
          −5
        </button>
        <button
          type="button"
          class="play primary"
          aria-label={playing ? "Pause" : "Play"}
          aria-keyshortcuts="Space"
          title={playing ? "Pause (Space)" : "Play (Space)"}
          onClick={() => playback.toggle()}
        >
          <span aria-hidden="true">{playing ? "❚❚" : "▶"}</span>
        </button>
        <button type="button" class="icon skip" aria-label="Forward 5 seconds" title="Forward 5 seconds (→)" onClick={() => playback.skip(5000)}>
          +5
        </button>
        <button type="button" class="icon skip" aria-label="Forward 30 seconds" title="Forward 30 seconds (Shift+→)" onClick={() => playback.skip(30000)}>
          +30
        </button>
        <span class="player-time num" data-testid="player-time">
          {formatDuration(pos)} <span class="dim">/ {formatDuration(total)}</span>
        </span>
        {playback.loading.value && <span class="spinner" role="status" aria-label="Loading the recording" />}
        <label class="speed">
          <span>Speed</span>
          <select
            value={String(playback.rate.value)}
            onChange={(e) => playback.setRate(Number(e.currentTarget.value))}
            title="Slower ([) or faster (])"
          >
            {playbackRates.map((r) => (
              <option key={r} value={String(r)}>
                {rateLabel(r)}
              </option>
            ))}
          </select>
        </label>
      </div>
      <Waveform files={files} path={path} version={version} positionMs={pos} durationMs={total} onSeek={(ms) => playback.seek(ms)} />
      <input
        type="range"
        class="scrubber"
        aria-label="Position in the recording"
        min={0}
        max={Math.max(total, 1)}
        step={100}
        value={pos}
        aria-valuetext={where}
        onInput={(e) => playback.seek(Number(e.currentTarget.value))}
      />
      {playback.error.value && (
        <p class="error" role="alert">
          {playback.error.value}
        </p>
      )}
    </div>
  );
}
