import { useSignal } from "@preact/signals";
import type { ComponentChildren } from "preact";
import { useEffect, useId, useRef } from "preact/hooks";

// The toolbar's rarely used tools, behind one small button so that the toolbar keeps to one row
// beside a narrow slide. Choosing a tool, Escape or a click elsewhere closes it.
export function MoreTools({ children }: { children: ComponentChildren }) {
  const id = useId();
  const open = useSignal(false);
  const box = useRef<HTMLDivElement>(null);
  useEffect(() => {
    if (!open.value) return;
    const away = (e: Event) => {
      if (box.current !== null && !box.current.contains(e.target as Node)) open.value = false;
    };
    document.addEventListener("pointerdown", away, true);
    document.addEventListener("focusin", away, true);
    return () => {
      document.removeEventListener("pointerdown", away, true);
      document.removeEventListener("focusin", away, true);
    };
  }, [open, open.value]);
  return (
    <div
      class="tool-group more-tools"
      ref={box}
      onKeyDown={(e) => {
        if (e.key === "Escape" && open.value) {
          e.stopPropagation();
          open.value = false;
          box.current?.querySelector<HTMLButtonElement>("button.more-toggle")?.focus();
        }
      }}
    >
      <button
        type="button"
        class="secondary small more-toggle"
        aria-label="More slide tools"
        title="More slide tools"
        aria-expanded={open.value}
        aria-controls={id}
        onClick={() => (open.value = !open.value)}
      >
        ⋯
      </button>
      {open.value && (
        <div
          id={id}
          class="more-menu popover"
          role="group"
          aria-label="More slide tools"
          onClick={(e) => (e.target as HTMLElement).closest("button") && (open.value = false)}
        >
          {children}
        </div>
      )}
    </div>
  );
}
