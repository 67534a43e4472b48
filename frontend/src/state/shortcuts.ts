// Keyboard shortcuts. Screens register what they offer while they are shown; one key handler on
// the window runs them. Single keys never fire while the focus is in a text field, so typing an
// "m" in a note never sets a marker.
import { signal } from "@preact/signals";

export type Shortcut = {
  // "m", "p", "?", "ctrl+k", " " (Space), "ArrowLeft", "shift+ArrowLeft": a letter matches either
  // case; "?" is the key that types it; Shift is named only with keys that type nothing.
  key: string;
  label: string;
  run: () => void;
};

export function isTextEntry(t: EventTarget | null): boolean {
  if (!(t instanceof HTMLElement)) return false;
  if (t.isContentEditable || t.closest("[contenteditable]:not([contenteditable='false'])") !== null) return true;
  if (t instanceof HTMLTextAreaElement || t instanceof HTMLSelectElement) return true;
  if (t instanceof HTMLInputElement) {
    return !["button", "checkbox", "radio", "submit", "reset", "range", "color", "file"].includes(t.type);
  }
  return false;
}

export function keyOf(e: KeyboardEvent): string | null {
  if (e.altKey || e.metaKey) return null;
  const k = e.key.length === 1 ? e.key.toLowerCase() : e.key;
  if (e.ctrlKey) return k.length === 1 ? `ctrl+${k}` : null;
  return e.shiftKey && k.length > 1 ? `shift+${k}` : k;
}

// Space and Enter on a focused button, link or choice press that control; they are not
// shortcuts there. A control marked data-space-shortcut (a transcript line, which Enter already
// chooses) leaves Space to the shortcuts.
export function pressesControl(t: EventTarget | null, key: string): boolean {
  if (key !== " " && key !== "Enter") return false;
  if (!(t instanceof HTMLElement)) return false;
  if (key === " " && t.closest("[data-space-shortcut]") !== null) return false;
  return (
    t.closest(
      "button, a[href], summary, [role=button], [role=radio], [role=checkbox], [role=tab], input:not([type=range]), select",
    ) !== null
  );
}

export class Shortcuts {
  readonly active = signal<Shortcut[]>([]);
  // While a modal dialog is open, the keys belong to it.
  private modals = 0;

  modalOpened(): () => void {
    this.modals++;
    return () => {
      this.modals--;
    };
  }

  // Returns the function that takes the shortcut away again.
  add(s: Shortcut): () => void {
    this.active.value = [...this.active.value, s];
    return () => {
      this.active.value = this.active.value.filter((x) => x !== s);
    };
  }

  // The window's key handler. True when a shortcut ran.
  handle(e: KeyboardEvent): boolean {
    if (e.defaultPrevented || e.isComposing || this.modals > 0) return false;
    const key = keyOf(e);
    if (key === null) return false;
    // Shortcuts with a modifier still work from a text field; single keys do not.
    if (!key.startsWith("ctrl+") && isTextEntry(e.target)) return false;
    if (pressesControl(e.target, key)) return false;
    // The newest registration wins.
    const list = this.active.value;
    for (let i = list.length - 1; i >= 0; i--) {
      if (list[i].key === key) {
        e.preventDefault();
        list[i].run();
        return true;
      }
    }
    return false;
  }
}
