// The record dots blink while a take runs: lit for one second of the take, dimmed for the next.
// A CSS animation would do it smoothly, but the web view then draws the window again at every
// frame for the whole lecture: on a machine that draws in software that is more than a whole
// processor for ninety minutes, beside the recorder. Even a timer of its own costs a drawing of
// its own at each flip; the dots flip with the take's clock instead, in the same drawing as the
// clock's new second. The style sheet dims the live dots while the root carries the attribute.
import { effect, type ReadonlySignal } from "@preact/signals";

export const dimAttribute = "data-rec-dim";

// Dims the dots in every odd second of the take while `live` is true (recording, not paused);
// lit whenever it is not. Returns the function that ends it.
export function blinkWithClock(
  live: ReadonlySignal<boolean>,
  positionMs: ReadonlySignal<number>,
  root: HTMLElement = document.documentElement,
): () => void {
  const dispose = effect(() => {
    root.toggleAttribute(dimAttribute, live.value && Math.floor(positionMs.value / 1000) % 2 === 1);
  });
  return () => {
    dispose();
    root.removeAttribute(dimAttribute);
  };
}
