// The player of a session's recording: an <audio> element reading audio.wav by byte ranges (see
// AudioFiles.playerUrl), so a seek anywhere in a long file is one small read; the buttons and keys to play,
// skip and change speed, the waveform overview and the scrubber.
import "./review.css";
import { useLayoutEffect, useRef } from "preact/hooks";
import type { AudioFiles } from "../state/audio_files";
import { followReadMs, playbackRates, type Playback } from "../state/playback";
import { formatDuration } from "../util/format";
import { useShortcut } from "./useShortcut";
import { Waveform } from "./Waveform";

const mediaErrors: Record<number, string> = {
  1: "playback was stopped",
  2: "the file could not be read",
  3: "the file could not be decoded",
  4: "the file is not a recording this player can play",
};

function rateLabel(r: number): string {
  return `${r}×`;
}

// The skip buttons either side of Play: label, key, distance, text.
const skips = [
  ["Back 30 seconds", "Shift+←", -30000, "−30"],
  ["Back 5 seconds", "←", -5000, "−5"],
  ["Forward 5 seconds", "→", 5000, "+5"],
  ["Forward 30 seconds", "Shift+→", 30000, "+30"],
] as const;

export function Player({
  playback,
  audioFiles,
  path,
  version,
  durationMs,
  keys = true,
  slidesHaveArrows = false,
  spanMs,
}: {
  playback: Playback;
  audioFiles: AudioFiles;
  path: string;
  version: string;
  // The length the program measured; the element's own takes over once it has read the file.
  durationMs: number;
  // Whether the window's keys drive this player (one player at a time has them).
  keys?: boolean;
  // ← and → turn the slides of a session with a deck; they move this player only while it has
  // the focus. Without a deck they move the player from anywhere.
  slidesHaveArrows?: boolean;
  // The length the waveform spans, shared with the timeline below it (at least the recording).
  spanMs?: number;
}) {
  const audio = useRef<HTMLAudioElement>(null);

  useLayoutEffect(() => {
    const el = audio.current!;
    playback.attach(el, `${path}#${version}`, durationMs);
    // While playing, the position is read on a timer, not at every frame (a loop of frames wakes
    // the page for each one); the screen follows it in steps (Playback.followFrame).
    let timer = 0;
    const follow = () => {
      playback.followFrame();
      timer = window.setTimeout(follow, followReadMs);
    };
    const on: Record<string, () => void> = {
      play: () => {
        playback.playStateChanged();
        window.clearTimeout(timer);
        timer = window.setTimeout(follow, followReadMs);
      },
      pause: () => {
        window.clearTimeout(timer);
        playback.playStateChanged();
        playback.timeChanged();
      },
      ended: () => on.pause(),
      timeupdate: () => playback.followFrame(),
      seeked: () => {
        playback.timeChanged();
        playback.loadingChanged(false);
      },
      loadedmetadata: () => {
        playback.durationKnown();
        playback.loadingChanged(false);
      },
      durationchange: () => playback.durationKnown(),
      waiting: () => playback.loadingChanged(true),
      seeking: () => playback.loadingChanged(true),
      canplay: () => playback.loadingChanged(false),
      playing: () => playback.loadingChanged(false),
      error: () => {
        playback.loadingChanged(false);
        playback.failed(`The recording could not be played: ${mediaErrors[el.error?.code ?? 0] ?? "unknown error"}.`);
      },
    };
    for (const [name, f] of Object.entries(on)) el.addEventListener(name, f);
    return () => {
      window.clearTimeout(timer);
      for (const [name, f] of Object.entries(on)) el.removeEventListener(name, f);
      playback.detach(el);
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- attached again only for another file: the measured length is a first guess until the element reads its own, and attaching again would stop the playing
  }, [playback, path, version]);

  useShortcut(" ", "Play or pause", () => playback.toggle(), keys);
  useShortcut("ArrowLeft", "Back 5 seconds", () => playback.skip(-5000), keys && !slidesHaveArrows);
  useShortcut("ArrowRight", "Forward 5 seconds", () => playback.skip(5000), keys && !slidesHaveArrows);
  useShortcut("shift+ArrowLeft", "Back 30 seconds", () => playback.skip(-30000), keys);
  useShortcut("shift+ArrowRight", "Forward 30 seconds", () => playback.skip(30000), keys);
  useShortcut("[", "Slower", () => playback.stepRate(-1), keys);
  useShortcut("]", "Faster", () => playback.stepRate(1), keys);

  // Inside the player ← and → always move the recording, before the slides' keys see them.
  const onKeyDown = (e: KeyboardEvent) => {
    if (e.defaultPrevented || e.altKey || e.ctrlKey || e.metaKey) return;
    if (e.key !== "ArrowLeft" && e.key !== "ArrowRight") return;
    if (e.target instanceof HTMLSelectElement) return;
    e.preventDefault();
    playback.skip((e.key === "ArrowLeft" ? -1 : 1) * (e.shiftKey ? 30000 : 5000));
  };
  const arrowRule = slidesHaveArrows ? "while the player has the focus" : "";
  const tip = (what: string, key: string) => `${what} (${key}${arrowRule ? ` ${arrowRule}` : ""})`;
  const skipButton = ([label, key, ms, text]: (typeof skips)[number]) => (
    <button
      key={label}
      type="button"
      class="icon skip"
      aria-label={label}
      title={tip(label, key)}
      onClick={() => playback.skip(ms)}
    >
      {text}
    </button>
  );

  const pos = playback.positionMs.value;
  const total = playback.durationMs.value;
  const playing = playback.playing.value;
  const where = `${formatDuration(pos)} of ${formatDuration(total)}`;

  return (
    <div
      class="player"
      role="group"
      aria-label="Player"
      onKeyDown={onKeyDown}
      aria-busy={playback.loading.value}
      data-state={playback.loading.value ? "loading" : "ready"}
    >
      <audio ref={audio} preload="none" src={`${audioFiles.playerUrl(path)}?v=${encodeURIComponent(version)}`} />
      <div class="player-controls">
        {skips.slice(0, 2).map(skipButton)}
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
        {skips.slice(2).map(skipButton)}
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
      <Waveform
        audioFiles={audioFiles}
        path={path}
        version={version}
        positionMs={pos}
        durationMs={total}
        spanMs={Math.max(spanMs ?? 0, total)}
        onSeek={(ms) => playback.seek(ms)}
      />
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
