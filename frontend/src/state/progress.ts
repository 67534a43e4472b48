// The arithmetic of a long job's progress bar: how far it is, and an estimate of the time left
// from how fast it has gone so far. Jobs report in steps (a transcription every 30 seconds of
// audio, a download every hundredth of the file), so between reports the estimate counts down
// with the clock instead of standing still.

export type Sample = { atMs: number; done: number };

// Reports of one job, in the order they came, on the wall clock (performance.now()).
export class RateTracker {
  private first: Sample | null = null;
  private last: Sample | null = null;

  // The job's start as this window saw it (0 done at `atMs`).
  begin(atMs: number): void {
    this.first = { atMs, done: 0 };
    this.last = this.first;
  }

  report(atMs: number, done: number): void {
    if (this.first === null) this.first = { atMs, done };
    // A report of less than before (a new job reusing the tracker) starts over.
    else if (this.last !== null && done < this.last.done) this.first = { atMs, done };
    this.last = { atMs, done };
  }

  // Milliseconds of wall-clock time left, or null while there is no speed to go by yet.
  leftMs(total: number, nowMs: number): number | null {
    return estimateLeftMs(this.first, this.last, total, nowMs);
  }
}

// From the first and the latest report: at the speed between them, the rest takes
// (total - done) / speed, less the time that has passed since the latest report. Null when
// nothing has been done since the first report, or no time has passed between them; 0 once done.
export function estimateLeftMs(first: Sample | null, last: Sample | null, total: number, nowMs: number): number | null {
  if (first === null || last === null || total <= 0) return null;
  if (last.done >= total) return 0;
  const work = last.done - first.done;
  const time = last.atMs - first.atMs;
  if (work <= 0 || time <= 0) return null;
  const rest = ((total - last.done) * time) / work;
  return Math.max(0, rest - Math.max(0, nowMs - last.atMs));
}

// The filled part of a bar, 0..1; null when the total is not known.
export function fraction(done: number, total: number): number | null {
  if (!(total > 0)) return null;
  return Math.min(1, Math.max(0, done / total));
}

// "about 3 minutes left", said as a person would round it.
export function leftText(ms: number | null): string {
  if (ms === null) return "estimating time left…";
  const s = Math.ceil(ms / 1000);
  if (s <= 0) return "finishing…";
  if (s < 60) return s <= 5 ? "a few seconds left" : `about ${Math.ceil(s / 5) * 5} seconds left`;
  const m = Math.round(s / 60);
  if (m < 60) return m === 1 ? "about 1 minute left" : `about ${m} minutes left`;
  const h = Math.floor(m / 60);
  const rm = m % 60;
  return `about ${h} h ${String(rm).padStart(2, "0")} min left`;
}

// A byte count as the models screen shows it: "12.3 MB", "1.5 GB" (decimal units, as the
// catalogue gives its sizes).
export function bytesText(n: number): string {
  if (n < 1000) return `${n} B`;
  if (n < 1e6) return `${(n / 1e3).toFixed(0)} kB`;
  if (n < 1e9) return `${(n / 1e6).toFixed(n < 1e7 ? 1 : 0)} MB`;
  return `${(n / 1e9).toFixed(2)} GB`;
}
