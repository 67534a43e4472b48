// The input level while a take of this session runs, so the student sees that sound arrives, and a
// plain warning when nothing has for a while. Paused, it rests (nothing is written then).
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import type { AudioFiles } from "../../state/audio_files";
import { dbOf, floorDb, levelEveryMs, SilenceWatch, type Level } from "../../state/level";

export const silenceWarning = "No sound is reaching the microphone. Check that it is not muted.";

export function LevelMeter({
  audioFiles,
  path,
  rate,
  channels,
  paused,
}: {
  audioFiles: AudioFiles;
  path: string;
  rate: number;
  channels: number;
  paused: boolean;
}) {
  const level = useSignal<Level | null>(null);
  const silent = useSignal(false);

  useEffect(() => {
    if (paused || rate === 0) return;
    const watch = new SilenceWatch();
    let live = true;
    let busy = false;
    const read = async () => {
      if (busy) return;
      busy = true;
      try {
        const l = await audioFiles.level(path, rate, channels);
        if (!live || l === null) return;
        level.value = l;
        silent.value = watch.reading(l, performance.now());
      } catch {
        // The next reading makes up for a missed one.
      } finally {
        busy = false;
      }
    };
    void read();
    const timer = setInterval(() => void read(), levelEveryMs);
    return () => {
      live = false;
      clearInterval(timer);
      silent.value = false;
    };
  }, [audioFiles, path, rate, channels, paused, level, silent]);

  const l = level.value;
  const db = l === null || paused ? floorDb : Math.round(dbOf(l.peak));
  const text = paused
    ? "paused"
    : l === null
      ? "waiting for sound"
      : db <= floorDb
        ? "silence"
        : `${db} dB${l.clipped ? ", too loud" : ""}`;
  return (
    <div class={`level${l?.clipped && !paused ? " clipped" : ""}`}>
      <label class="level-row">
        <span class="level-name">Input level</span>
        <meter
          min={floorDb}
          max={0}
          low={-30}
          high={-6}
          optimum={-18}
          value={db}
          aria-label="Input level"
          aria-valuetext={text}
          data-testid="input-level"
        />
        <span class="level-text dim num">{text}</span>
      </label>
      {silent.value && !paused && (
        <p class="warning" role="alert">
          {silenceWarning}
        </p>
      )}
    </div>
  );
}
