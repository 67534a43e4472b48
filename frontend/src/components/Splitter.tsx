// The bar between two columns: drag it, or focus it and use the arrow keys, to change the width
// held in a custom property of the page (--sidebar-w, --right-w).
import { useEffect, useRef } from "preact/hooks";

// The width the page's style gives now, `min` where it gives none.
function widthOf(variable: string, min: number): number {
  const v = parseFloat(getComputedStyle(document.documentElement).getPropertyValue(variable));
  return Number.isFinite(v) ? v : min;
}

export function Splitter({
  variable,
  label,
  min,
  max,
  side,
}: {
  variable: string;
  label: string;
  min: number;
  max: number;
  side: "left" | "right";
}) {
  const ref = useRef<HTMLDivElement>(null);
  const width = () => widthOf(variable, min);
  const set = (w: number) => {
    const clamped = Math.round(Math.min(max, Math.max(min, w)));
    document.documentElement.style.setProperty(variable, `${clamped}px`);
    ref.current?.setAttribute("aria-valuenow", String(clamped));
  };
  useEffect(() => {
    ref.current?.setAttribute("aria-valuenow", String(Math.round(widthOf(variable, min))));
  }, [variable, min]);
  const onPointerDown = (e: PointerEvent) => {
    e.preventDefault();
    const startX = e.clientX;
    const start = width();
    const move = (m: PointerEvent) => set(start + (side === "left" ? 1 : -1) * (m.clientX - startX));
    const up = () => {
      window.removeEventListener("pointermove", move);
      window.removeEventListener("pointerup", up);
    };
    window.addEventListener("pointermove", move);
    window.addEventListener("pointerup", up);
  };
  const onKeyDown = (e: KeyboardEvent) => {
    const step = e.key === "ArrowLeft" ? -16 : e.key === "ArrowRight" ? 16 : 0;
    if (step === 0) return;
    e.preventDefault();
    set(width() + (side === "left" ? step : -step));
  };
  return (
    <div
      ref={ref}
      class="splitter"
      role="separator"
      aria-orientation="vertical"
      aria-label={label}
      aria-valuemin={min}
      aria-valuemax={max}
      tabIndex={0}
      onPointerDown={onPointerDown}
      onKeyDown={onKeyDown}
    />
  );
}
