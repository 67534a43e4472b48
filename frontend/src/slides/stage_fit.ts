// How big the deck shows its slide: the room its stage gives (measured again as the window and
// the stage change) and the zoom, fitted to that room or stepped by the toolbar.
import { useSignal, type Signal } from "@preact/signals";
import type { RefObject } from "preact";
import { useLayoutEffect } from "preact/hooks";
import type { PdfPage } from "./engines";
import { viewportOf } from "./geometry";

// Zoom steps, in percent of the page's printed size (96 CSS pixels per inch).
export const zoomSteps = [25, 33, 50, 67, 75, 90, 100, 110, 125, 150, 175, 200, 250, 300, 400];
const cssPerPoint = 96 / 72;

// "fit": the slide as wide as the stage; "page": the whole slide in the stage's box; a number: so
// many CSS pixels per point.
export type Zoom = "fit" | "page" | number;

export type StageRoom = { width: Signal<number>; height: Signal<number>; measure: () => void };

// The width inside the stage's padding, which a narrow window makes thinner, and the height a
// slide fitted whole may take: what the stage may grow to (a share of the window's), and no more
// than the window shows below the stage's top, so that all of it is in view without scrolling.
export function useStageRoom(stage: RefObject<HTMLDivElement>): StageRoom {
  const width = useSignal(0);
  const height = useSignal(0);
  const measure = () => {
    const el = stage.current;
    if (el === null) return;
    const cs = getComputedStyle(el);
    const px = (v: string) => parseFloat(v) || 0;
    width.value = el.clientWidth - px(cs.paddingLeft) - px(cs.paddingRight);
    const padding = px(cs.paddingTop) + px(cs.paddingBottom);
    const most = parseFloat(cs.maxHeight);
    const box = (Number.isFinite(most) ? most : window.innerHeight) - padding;
    const inView = window.innerHeight - el.getBoundingClientRect().top - padding;
    // A stage scrolled nearly out of view still fits a slide it can show.
    height.value = Math.min(box, Math.max(inView, box / 2));
  };

  // Measured before the first slide is asked for, so that it is drawn once, at its size.
  useLayoutEffect(() => {
    measure();
    // A taller window lets a slide fitted whole grow, though the stage around it keeps its size.
    window.addEventListener("resize", measure);
    const ro = typeof ResizeObserver === "undefined" || stage.current === null ? null : new ResizeObserver(measure);
    if (stage.current !== null) ro?.observe(stage.current);
    return () => {
      window.removeEventListener("resize", measure);
      ro?.disconnect();
    };
    // eslint-disable-next-line react-hooks/exhaustive-deps -- set up once for the stage: measure reads the stage's element and writes signals, so the first one serves for its life
  }, []);

  return { width, height, measure };
}

// The scale the slide `p` is drawn at (CSS pixels per point) and that scale in percent of its
// printed size.
export function zoomScale(p: PdfPage | null, room: StageRoom, zoom: Zoom): { scale: number; percent: number } {
  const base = p !== null ? viewportOf(p.view, 1, p.rotate) : null;
  // Rounded down, so that a resize by a fraction of a pixel does not draw the slide again and a
  // slide fitted whole never spills over its stage by a rounding.
  const fitTo = (space: number, size: number) => (space > 0 ? Math.floor((space / size) * 1000) / 1000 : null);
  const fit = base !== null ? fitTo(room.width.value, base.width) : null;
  const fitHeight = base !== null ? fitTo(room.height.value, base.height) : null;
  const fitPage = fit !== null && fitHeight !== null ? Math.min(fit, fitHeight) : fit;
  const scale = zoom === "fit" ? (fit ?? cssPerPoint) : zoom === "page" ? (fitPage ?? cssPerPoint) : zoom;
  return { scale, percent: Math.round((scale / cssPerPoint) * 100) };
}

// The next zoom step in or out (`dir`) from `percent`; null past the last one.
export function zoomStep(percent: number, dir: 1 | -1): Zoom | null {
  const steps =
    dir > 0 ? zoomSteps.filter((s) => s > percent + 0.5) : zoomSteps.filter((s) => s < percent - 0.5).reverse();
  return steps.length > 0 ? (steps[0] / 100) * cssPerPoint : null;
}
