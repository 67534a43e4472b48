// A modal dialog, the only one of the window: focus moves into it and stays there, Escape
// cancels, and focus returns to where it was when the dialog closes. While it is open the
// screen's single-key shortcuts rest.
// It is a <dialog> opened with showModal(), mounted at the end of the document's body: that puts
// it in the top layer, where WebKitGTK paints it over everything, and makes the rest of the page
// inert, so nothing behind it takes a click or the focus. Mounted where it is asked for instead
// (say inside a sticky, scrolling side column), WebKitGTK may paint nothing of it, or only a
// clipped part, while its buttons still take clicks.
import type { ComponentChildren } from "preact";
import { createPortal } from "preact/compat";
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
  const box = useRef<HTMLDialogElement>(null);
  const id = useRef(`dialog-${nextId++}`).current;
  // The listeners below are added once; they read the latest props through these.
  const latest = useRef({ onCancel, busy });
  latest.current = { onCancel, busy };
  // Escape reaches the dialog as a key and may come again as the browser's own cancel: the owner
  // hears one cancel until it draws the dialog again.
  const cancelled = useRef(false);
  cancelled.current = false;
  const cancel = useRef(() => {
    if (latest.current.busy || cancelled.current) return;
    cancelled.current = true;
    latest.current.onCancel();
  }).current;

  useEffect(() => {
    const el = box.current!;
    const before = document.activeElement instanceof HTMLElement ? document.activeElement : null;
    const release = app.shortcuts.modalOpened();
    let closing = false;
    const open = () => {
      // A page without modal dialogs (the component tests' jsdom) gets the plain open state.
      if (typeof el.showModal === "function") el.showModal();
      else el.setAttribute("open", "");
    };
    // The dialog closes when its owner unmounts it, never on its own: the browser's own cancel
    // (Escape, a close request) is turned into onCancel, and a dialog that was closed anyway
    // while its owner still shows it opens again (busy) or is cancelled.
    const onNativeCancel = (e: Event) => {
      e.preventDefault();
      cancel();
    };
    const onNativeClose = () => {
      if (closing) return;
      if (latest.current.busy) open();
      else cancel();
    };
    el.addEventListener("cancel", onNativeCancel);
    el.addEventListener("close", onNativeClose);
    open();
    const first = el.querySelector<HTMLElement>("[data-autofocus]") ?? el.querySelector<HTMLElement>("button");
    first?.focus();
    return () => {
      closing = true;
      el.removeEventListener("cancel", onNativeCancel);
      el.removeEventListener("close", onNativeClose);
      // Closed before the focus goes back: while it is open the rest of the page is inert.
      if (typeof el.close === "function") el.close();
      el.removeAttribute("open");
      release();
      if (before?.isConnected) before.focus();
    };
  }, [app.shortcuts, cancel]);

  const onKey = (e: KeyboardEvent) => {
    if (e.key === "Escape") {
      e.preventDefault();
      cancel();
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

  return createPortal(
    <dialog class="dialog" role="dialog" aria-modal="true" aria-labelledby={`${id}-title`} ref={box} onKeyDown={onKey}>
      <h2 id={`${id}-title`}>{title}</h2>
      <div class="dialog-body">{children}</div>
      <div class="dialog-actions">{actions}</div>
    </dialog>,
    document.body,
  );
}
