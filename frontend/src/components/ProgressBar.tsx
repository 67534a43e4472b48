// The bar of a long job: filled to `fraction` (0..1), or moving without a fill when the total is
// not known. `label` names the job for screen readers; `text` is what the bar says in words.
import "./review.css";
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";

// The time now, redrawn once a second while the job's bar is on screen, so the time left counts
// down between reports.
export function useClock(): number {
  const now = useSignal(performance.now());
  useEffect(() => {
    const t = setInterval(() => (now.value = performance.now()), 1000);
    return () => clearInterval(t);
  }, [now]);
  return now.value;
}

export function ProgressBar({ fraction, label, text }: { fraction: number | null; label: string; text: string }) {
  const pct = fraction === null ? null : Math.round(fraction * 1000) / 10;
  return (
    <div class="progress">
      <div
        class={`progress-track${pct === null ? " indeterminate" : ""}`}
        role="progressbar"
        aria-label={label}
        aria-valuemin={0}
        aria-valuemax={100}
        aria-valuenow={pct ?? undefined}
        aria-valuetext={text}
      >
        <div class="progress-fill" style={pct === null ? undefined : { width: `${pct}%` }} />
      </div>
      <p class="progress-text num">{text}</p>
    </div>
  );
}
