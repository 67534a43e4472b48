// The deck's toolbar, on one row beside a narrow slide: the slide number with the buttons either
// side, Add note, the zoom, and the rarely used tools behind one button.
import type { Signal } from "@preact/signals";
import { MoreTools } from "./MoreTools";
import { zoomSteps, type Zoom } from "./stage_fit";

export function DeckToolbar({
  page,
  count,
  typed,
  go,
  prev,
  next,
  noting,
  onToggleNote,
  zoom,
  percent,
  zoomTo,
  onFitPage,
  busy,
  onRecogniseAll,
}: {
  page: number;
  count: number;
  // The slide number as it is being typed.
  typed: Signal<string>;
  go: (n: number) => void;
  prev: () => void;
  next: () => void;
  // Add note is on: the next click on the slide places the note.
  noting: boolean;
  onToggleNote: () => void;
  zoom: Signal<Zoom>;
  percent: number;
  zoomTo: (dir: 1 | -1) => void;
  onFitPage: () => void;
  // A recognition runs.
  busy: boolean;
  onRecogniseAll: () => void;
}) {
  return (
    <div class="deck-toolbar" role="toolbar" aria-label="Slide controls">
      <div class="tool-group">
        <button
          type="button"
          class="secondary small"
          aria-label="Previous slide"
          title="Previous slide (← ↑ PgUp; ← moves the recording instead while the player has the focus)"
          disabled={page <= 1}
          onClick={prev}
        >
          ‹
        </button>
        <form
          class="slide-number"
          onSubmit={(e) => {
            e.preventDefault();
            const n = Number.parseInt(typed.value, 10);
            if (Number.isFinite(n)) go(n);
            else typed.value = String(page);
          }}
        >
          <label>
            <span class="slide-word">Slide </span>
            <input
              aria-label="Slide number"
              inputMode="numeric"
              value={typed.value}
              size={3}
              onInput={(e) => (typed.value = e.currentTarget.value)}
              onBlur={() => (typed.value = String(page))}
            />
          </label>{" "}
          <span data-testid="slide-count">of {count}</span>
        </form>
        <button
          type="button"
          class="secondary small"
          aria-label="Next slide"
          title="Next slide (→ ↓ PgDn; → moves the recording instead while the player has the focus)"
          disabled={page >= count}
          onClick={next}
        >
          ›
        </button>
      </div>
      <div class="tool-group">
        <button
          type="button"
          class="secondary small"
          aria-pressed={noting}
          title={noting ? "Click on the slide where the note goes" : undefined}
          onClick={onToggleNote}
        >
          {/* The same label in both modes: a wider one wrapped the toolbar and moved the slide
              under the pointer that was about to click it. The slide itself says what to do. */}
          Add note
        </button>
      </div>
      <div class="tool-group zoom-tools">
        <button
          type="button"
          class="secondary small"
          aria-label="Zoom out"
          disabled={percent <= zoomSteps[0]}
          onClick={() => zoomTo(-1)}
        >
          −
        </button>
        <FitButton
          label="Fit width"
          title="Fit the slide to the width"
          arrow="↔"
          pressed={zoom.value === "fit"}
          onClick={() => (zoom.value = "fit")}
        />
        <FitButton
          label="Fit page"
          title="Fit the whole slide in view"
          arrow="↕"
          pressed={zoom.value === "page"}
          onClick={onFitPage}
        />
        <button
          type="button"
          class="secondary small"
          aria-label="Zoom in"
          disabled={percent >= zoomSteps[zoomSteps.length - 1]}
          onClick={() => zoomTo(1)}
        >
          +
        </button>
        <span class="dim zoom-level" aria-live="polite">
          {percent}%
        </span>
      </div>
      <MoreTools>
        <button type="button" class="secondary small" disabled={busy} onClick={onRecogniseAll}>
          Recognise all image-only slides
        </button>
      </MoreTools>
    </div>
  );
}

// A fit choice: its words in a wide toolbar, an arrow in a narrow one, so the toolbar keeps to one row.
function FitButton(p: { label: string; title: string; arrow: string; pressed: boolean; onClick: () => void }) {
  return (
    <button
      type="button"
      class="secondary small"
      aria-label={p.label}
      title={p.title}
      aria-pressed={p.pressed}
      onClick={p.onClick}
    >
      <span class="wide-only">{p.label}</span>
      <span class="narrow-only" aria-hidden="true">
        {p.arrow}
      </span>
    </button>
  );
}
