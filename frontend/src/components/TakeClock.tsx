// The running take's clock. The recorder's position is read five times a second, but its text
// changes once a second: bound to the page as a text of its own, it changes that text alone, and
// the panel around it is not rendered again for each reading.
import { useComputed } from "@preact/signals";
import { useApp } from "../state/app";
import { formatDuration } from "../util/format";

export function TakeClock() {
  const { recorder } = useApp();
  const text = useComputed(() => formatDuration(recorder.positionMs.value));
  return <>{text}</>;
}
