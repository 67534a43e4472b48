// Marking moments: M (or the Mark button) sets a marker at the current position with the chosen
// symbol; Enter in the note field stamps the note at the moment its typing began (a note takes a
// while to type, and the moment it is about has passed by then). A failed append shows its text
// and keeps the note in the field.
import { useSignal } from "@preact/signals";
import { useRef } from "preact/hooks";
import { useShortcut } from "../../components/useShortcut";
import { useApp } from "../../state/app";
import { defaultMarker } from "../../state/event_log";
import type { Moment } from "../../state/marking";

export const markerSymbols: { symbol: string; label: string }[] = [
  { symbol: defaultMarker, label: "Pin" },
  { symbol: "⭐", label: "Important" },
  { symbol: "❓", label: "Question" },
  { symbol: "💡", label: "Idea" },
  { symbol: "⚠️", label: "Careful" },
  { symbol: "✅", label: "Done" },
];

export function MarkerBar() {
  const app = useApp();
  const { symbol, error } = app.marking;
  const note = useSignal("");
  // The position asked for when the first character went into the empty field.
  const begun = useRef<Promise<Moment> | null>(null);
  const mark = (text: string, when?: Promise<Moment>) => app.marking.mark(text, when);

  const stampNote = async () => {
    const text = note.value.trim();
    if (text === "") return;
    const when = begun.current ?? app.marking.moment();
    if (await mark(text, when)) {
      // Only what was stamped leaves the field; anything typed meanwhile stays.
      if (note.value.trim() === text) {
        note.value = "";
        begun.current = null;
      }
    }
  };

  const typed = (value: string) => {
    if (value.trim() === "") begun.current = null;
    else if (begun.current === null || note.peek().trim() === "") {
      const p = app.marking.moment();
      p.catch(() => {});
      begun.current = p;
    }
    note.value = value;
  };

  useShortcut("m", "Set a marker at the current position", () => void mark(""));

  const onSymbolKey = (e: KeyboardEvent, i: number) => {
    const step =
      e.key === "ArrowRight" || e.key === "ArrowDown" ? 1 : e.key === "ArrowLeft" || e.key === "ArrowUp" ? -1 : 0;
    if (step === 0) return;
    e.preventDefault();
    const next = (i + step + markerSymbols.length) % markerSymbols.length;
    symbol.value = markerSymbols[next].symbol;
    const group = (e.currentTarget as HTMLElement).parentElement;
    group?.querySelectorAll<HTMLElement>("[role=radio]")[next]?.focus();
  };

  return (
    <div class="marker-bar">
      <div class="symbols" role="radiogroup" aria-label="Marker symbol">
        {markerSymbols.map((m, i) => (
          <button
            key={m.symbol}
            type="button"
            role="radio"
            aria-checked={symbol.value === m.symbol}
            aria-label={m.label}
            title={m.label}
            tabIndex={symbol.value === m.symbol ? 0 : -1}
            class="symbol"
            onClick={() => (symbol.value = m.symbol)}
            onKeyDown={(e) => onSymbolKey(e, i)}
          >
            {m.symbol}
          </button>
        ))}
      </div>
      <button type="button" class="mark" onClick={() => void mark("")} aria-keyshortcuts="M">
        Mark <kbd>M</kbd>
      </button>
      <input
        class="note-field"
        aria-label="Note"
        placeholder="Note, then Enter"
        aria-describedby="note-hint"
        title="Type a note and press Enter: it is marked at the moment you began typing it"
        value={note.value}
        onInput={(e) => typed(e.currentTarget.value)}
        onKeyDown={(e) => {
          if (e.key === "Enter" && !e.isComposing) {
            e.preventDefault();
            void stampNote();
          }
        }}
      />
      <p id="note-hint" class="note-hint dim">
        A note is marked at the moment you began typing it.
      </p>
      {error.value && (
        <p class="error" role="alert">
          The marker was not saved: <span data-testid="marker-error">{error.value}</span>
        </p>
      )}
    </div>
  );
}
