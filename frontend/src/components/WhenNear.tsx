// Renders its content only once the place comes near the view, holding an estimated height until
// then, so a long list costs only what is on screen at start. Once shown, it stays.
import type { ComponentChildren } from "preact";
import { useSignal } from "@preact/signals";
import { useInView } from "./useInView";

export function WhenNear({ height, children }: { height: number; children: () => ComponentChildren }) {
  const shown = useSignal(typeof IntersectionObserver === "undefined");
  const ref = useInView<HTMLDivElement>(() => (shown.value = true));
  if (shown.value) return <>{children()}</>;
  return <div ref={ref} class="not-yet-shown" style={{ height: `${height}px` }} aria-hidden="true" />;
}
