// Thumbnails are drawn one at a time, and only while the shown slide is not being drawn, so a
// strip of two hundred slides never holds up the slide the student is looking at.
import type { Task } from "./engines";

type Job = { start: () => Promise<Task<void>>; dropped: boolean; task: Task<void> | null };

export class RenderQueue {
  private jobs: Job[] = [];
  private busy = false;
  private holds = 0;

  // Queues a drawing; the returned function drops it (cancelling it when it has started).
  add(start: () => Promise<Task<void>>): () => void {
    const job: Job = { start, dropped: false, task: null };
    this.jobs.push(job);
    void this.next();
    return () => {
      job.dropped = true;
      job.task?.cancel();
    };
  }

  // While the returned function has not been called, no queued drawing starts.
  hold(): () => void {
    this.holds++;
    let released = false;
    return () => {
      if (released) return;
      released = true;
      this.holds--;
      void this.next();
    };
  }

  private async next(): Promise<void> {
    if (this.busy || this.holds > 0) return;
    const job = this.jobs.shift();
    if (job === undefined) return;
    if (job.dropped) return this.next();
    this.busy = true;
    try {
      job.task = await job.start();
      if (job.dropped) job.task.cancel();
      await job.task.promise;
    } catch {
      // A thumbnail that could not be drawn stays a numbered placeholder.
    } finally {
      this.busy = false;
      void this.next();
    }
  }
}
