// A control that has just changed under the pointer (Record became Pause, Pause became Resume, a
// dialog opened over the spot) ignores clicks for a moment: the second click of a double-click,
// or a click aimed at what was there before, must not pause or stop a take.
import { useLayoutEffect, useRef } from "preact/hooks";

// Longer than a double-click's two clicks apart, short enough not to feel stuck.
export const settleMs = 500;

export class ClickGuard {
  private changedAt = Number.NEGATIVE_INFINITY;

  constructor(private readonly now: () => number = () => performance.now()) {}

  changed(): void {
    this.changedAt = this.now();
  }

  allows(): boolean {
    return this.now() - this.changedAt >= settleMs;
  }
}

// A guard that counts as changed whenever `state` changes after the screen appeared (what the
// screen opens with was not clicked at); its `guard(f)` is a click handler that runs f only once
// the control has settled.
export function useClickGuard(state: unknown): { guard: (f: () => void) => () => void; guardRef: ClickGuard } {
  const ref = useRef<ClickGuard | null>(null);
  const first = useRef(true);
  ref.current ??= new ClickGuard();
  const g = ref.current;
  useLayoutEffect(() => {
    if (first.current) first.current = false;
    else g.changed();
  }, [g, state]);
  return {
    guard: (f) => () => {
      if (g.allows()) f();
    },
    guardRef: g,
  };
}
