// A modal dialog: focus moves into it and stays there, Escape cancels, and focus returns to
// where it was when the dialog closes. While it is open the screen's single-key shortcuts rest.
import type { ComponentChildren } from "preact";
import { useEffect, useRef } from "preact/hooks";
import { useApp } from "../state/app";

let nextId = 1;

export function Dialog({
  title,
  onCancel,
  children,
  actions,
  busy = false,
}: {
  title: string;
  onCancel: () => void;
  children: ComponentChildren;
  actions: ComponentChildren;
  busy?: boolean;
}) {
  const app = useApp();
  const box = useRef<HTMLDivElement>(null);
  const id = useRef(`dialog-${nextId++}`).current;

  useEffect(() => {
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const release = app.shortcuts.modalOpened();
    const first = box.current?.querySelector<HTMLElement>("[data-autofocus]") ?? box.current?.querySelector<HTMLElement>("button");
    first?.focus();
    return () => {
      release();
      before?.focus();
    };
  }, []);

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      if (!busy) onCancel();
      return;
    }
    if (e.key !== "Tab" || box.current === null) return;
    const items = [...box.current.querySelectorAll<HTMLElement>("button, input, select, textarea, [tabindex]")].filter(
      (el) => !(el as HTMLButtonElement).disabled && el.tabIndex >= 0,
    );
    if (items.length === 0) return;
    const i = items.indexOf(document.activeElement as HTMLElement);
    if (e.shiftKey && i <= 0) {
      e.preventDefault();
      items[items.length - 1].focus();
    } else if (!e.shiftKey && i === items.length - 1) {
      e.preventDefault();
      items[0].focus();
    }
  };

  return (
    <div class="overlay">
      <div class="dialog" role="dialog" aria-modal="true" aria-labelledby={`${id}-title`} ref={box} onKeyDown={onKey}>
        <h2 id={`${id}-title`}>{title}</h2>
        <div class="dialog-body">{children}</div>
        <div class="dialog-actions">{actions}</div>
      </div>
    </div>
  );
}
