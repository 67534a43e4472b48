// Thumbnails are drawn one at a time, and only while the shown slide is not being drawn, so a
// strip of two hundred slides never holds up the slide the student is looking at.
import type { Task } from "./engines";

// Whether the next drawing asked for is the shown slide's: the slide view holds the queue right
// before it asks for its drawing, and nothing else holds it. The PDF engine draws the neighbours
// of the shown slide ahead, and of no other drawing.
let shownSlideDrawsNext = false;
export function takeShownSlideDraw(): boolean {
  const v = shownSlideDrawsNext;
  shownSlideDrawsNext = false;
  return v;
}

// Runs `run` once the next frame has been drawn: work that can wait (the slides either side, the
// thumbnails, the text layer) then no longer holds up the frame that shows a slide just drawn.
export function afterFrame(run: () => void): void {
  if (typeof requestAnimationFrame !== "function") {
    setTimeout(run, 0);
    return;
  }
  requestAnimationFrame(() => setTimeout(run, 0));
}

type Job = { start: () => Promise<Task<void>>; dropped: boolean; task: Task<void> | null; paused: boolean };

export class RenderQueue {
  private jobs: Job[] = [];
  private busy = false;
  private running: Job | null = null;
  private holds = 0;

  // `first`: other work each drawing waits for before it starts (the slides drawn ahead for the
  // next flip, which matter more than a thumbnail).
  constructor(private readonly first: () => Promise<void> = () => Promise.resolve()) {}

  // Queues a drawing; the returned function drops it (cancelling it when it has started).
  add(start: () => Promise<Task<void>>): () => void {
    const job: Job = { start, dropped: false, task: null, paused: false };
    this.jobs.push(job);
    void this.next();
    return () => {
      job.dropped = true;
      job.task?.cancel();
    };
  }

  // While the returned function has not been called, no queued drawing starts; one under way
  // is stopped and drawn again afterwards. The next drawing asked for counts as the shown
  // slide's (takeShownSlideDraw).
  hold(): () => void {
    this.holds++;
    shownSlideDrawsNext = true;
    const r = this.running;
    if (r !== null && !r.paused) {
      r.paused = true;
      r.task?.cancel();
    }
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.holds--;
      afterFrame(() => void this.next());
    };
  }

  private async next(): Promise<void> {
    if (this.busy || this.holds > 0) return;
    const job = this.jobs.shift();
    if (job === undefined) return;
    if (job.dropped) return this.next();
    this.busy = true;
    this.running = job;
    let drawn = false;
    try {
      await this.first().catch(() => {});
      if (job.dropped || job.paused) return;
      job.task = await job.start();
      if (job.dropped || job.paused) job.task.cancel();
      await job.task.promise;
      drawn = true;
    } catch {
      // A thumbnail that could not be drawn stays a numbered placeholder.
    } finally {
      this.busy = false;
      this.running = null;
      if (job.paused && !job.dropped && !drawn) {
        job.paused = false;
        job.task = null;
        this.jobs.unshift(job);
      }
      void this.next();
    }
  }
}
