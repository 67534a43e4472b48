// The recordings of the data root as the window reads them, never a whole file: the address the
// player streams one from, its waveform overview from sampled byte ranges, the input level from
// the tail of a take that is still being written. (Their lengths, from the header, are the
// library's: library.ts.)
import type { DataFiles } from "../api";
import { mediaUrl } from "../api/assets";
import { readTail, type Level } from "./level";
import { readWaveform, type WaveformRead } from "./waveform";

export class AudioFiles {
  constructor(private readonly files: DataFiles) {}

  // Where the player's <audio> element reads the recording at `path`.
  playerUrl(path: string): string {
    return mediaUrl(path);
  }

  // The overview of the WAV at `path` in `columns` peaks, as readWaveform reads it.
  overview(
    path: string,
    columns: number,
    onColumns: (r: WaveformRead) => void,
    signal: AbortSignal,
  ): Promise<WaveformRead | null> {
    return readWaveform(this.files, path, columns, onColumns, signal);
  }

  // The level of the last moment of the take being written to `path`; null before it holds a
  // whole window of samples.
  level(path: string, rate: number, channels: number): Promise<Level | null> {
    return readTail(this.files, path, rate, channels);
  }
}
