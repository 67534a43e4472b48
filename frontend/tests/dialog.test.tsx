// The window's one dialog: opened as a modal <dialog> at the end of the document (the top layer,
// the rest of the page inert), never inside the screen that asks, such as the live panel's
// sticky, scrolling column where WebKitGTK paints nothing of it while its buttons take clicks;
// Escape and the browser's own cancel cancel once; the focus goes back where it was.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { useSignal } from "@preact/signals";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { createServices } from "../src/api";
import { Dialog } from "../src/components/Dialog";
import { settleMs } from "../src/screens/session/click_guard";
import { AppContext, AppModel } from "../src/state/app";
import { FakeProgram } from "./fake_program";
import { stubMedia } from "./media";
import { renderApp, renderOptics } from "./render";

// What WebKitGTK does with showModal() and close(), as far as the component relies on it: the
// open state, and "close" once a dialog that was open closes. The modal dialogs shown are kept.
let modal: HTMLDialogElement[] = [];
beforeEach(() => {
  modal = [];
  clock = 0;
  const proto = HTMLDialogElement.prototype as unknown as Record<string, unknown>;
  proto.showModal = function (this: HTMLDialogElement) {
    if (this.open) throw new DOMException("The dialog is already open", "InvalidStateError");
    if (!this.isConnected) throw new DOMException("The dialog is not in a document", "InvalidStateError");
    this.setAttribute("open", "");
    modal.push(this);
  };
  proto.close = function (this: HTMLDialogElement) {
    if (!this.open) return;
    this.removeAttribute("open");
    modal = modal.filter((d) => d !== this);
    this.dispatchEvent(new Event("close"));
  };
  stubMedia();
});
afterEach(() => {
  const proto = HTMLDialogElement.prototype as unknown as Record<string, unknown>;
  delete proto.showModal;
  delete proto.close;
});

let clock = 0;
const controls = () => within(screen.getByRole("group", { name: "Recording controls" }));

// The dialog that is open, checked to be a modal <dialog> that sits right under <body>.
function inTopLayer(name: string): HTMLElement {
  const d = screen.getByRole("dialog", { name });
  expect(d.tagName).toBe("DIALOG");
  expect(d.parentElement).toBe(document.body);
  expect(modal).toEqual([d]);
  return d;
}

describe("every dialog of the window opens in the top layer", () => {
  test.each([
    [
      "This session already has a recording",
      90_000,
      async () => fireEvent.click(controls().getByRole("button", { name: "Record" })),
    ],
    [
      "Stop recording?",
      0,
      async () => {
        fireEvent.click(controls().getByRole("button", { name: "Record" }));
        await waitFor(() => expect(controls().getByRole("button", { name: "Stop" })).toBeTruthy());
        // Stop ignores clicks for a moment after it appeared.
        clock += settleMs;
        fireEvent.click(controls().getByRole("button", { name: "Stop" }));
      },
    ],
  ])("LiveDialogDrawnInsideTheStickyColumn: %s", async (name, audioMs, open) => {
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    await renderOptics(() => {}, audioMs);
    if (audioMs > 0) await waitFor(() => expect(screen.getByRole("timer").textContent).toBe("1:30"));
    await open();
    const d = await waitFor(() => inTopLayer(name));
    expect(d.closest(".session-side, .place-live, .live-panel")).toBeNull();
    // Cancelled, it is closed and gone, and the live panel asks nothing any more.
    fireEvent.click(within(d).getByRole("button", { name: name === "Stop recording?" ? "Keep recording" : "Cancel" }));
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(modal).toEqual([]);
    expect(d.isConnected).toBe(false);
  });

  test("DeleteSessionDialogOutsideTheTopLayer: the home screen's question", async () => {
    const p = new FakeProgram();
    p.add("Physics", "Optics");
    const r = await renderApp(p);
    await r.started;
    fireEvent.click(await screen.findByRole("button", { name: "Delete Optics" }));
    inTopLayer("Delete session?");
  });

  test("ShortcutSheetOutsideTheTopLayer: ? on the home screen", async () => {
    const r = await renderApp(new FakeProgram());
    await r.started;
    fireEvent.keyDown(document.body, { key: "?" });
    inTopLayer("Keyboard shortcuts");
  });
});

// One dialog over an opener button, with the app model the component needs.
function Harness({ onCancel, busy = false }: { onCancel: () => void; busy?: boolean }) {
  const open = useSignal(false);
  return (
    <>
      <button type="button" onClick={() => (open.value = true)}>
        Ask
      </button>
      {open.value && (
        <Dialog
          title="Sure?"
          busy={busy}
          onCancel={() => {
            onCancel();
            open.value = false;
          }}
          actions={
            <>
              <button type="button">No</button>
              <button type="button" data-autofocus>
                Yes
              </button>
            </>
          }
        >
          <p>Really?</p>
        </Dialog>
      )}
    </>
  );
}

function renderHarness(props: { onCancel: () => void; busy?: boolean }) {
  const model = new AppModel(createServices(new FakeProgram()), window);
  const view = render(
    <AppContext.Provider value={model}>
      <Harness {...props} />
    </AppContext.Provider>,
  );
  const opener = screen.getByRole("button", { name: "Ask" });
  opener.focus();
  fireEvent.click(opener);
  return { ...view, model, opener, dialog: screen.getByRole("dialog", { name: "Sure?" }) };
}

describe("a dialog's focus and cancel", () => {
  test("EscapeCancelledTwice: the key and the browser's own cancel after it cancel once, and the focus goes back", async () => {
    const onCancel = vi.fn();
    const { dialog, opener } = renderHarness({ onCancel });
    expect(document.activeElement).toBe(within(dialog).getByRole("button", { name: "Yes" }));
    // Both in one task, as the browser sends them, before the owner draws again.
    dialog.dispatchEvent(new KeyboardEvent("keydown", { key: "Escape", bubbles: true, cancelable: true }));
    const cancel = new Event("cancel", { cancelable: true });
    dialog.dispatchEvent(cancel);
    expect(cancel.defaultPrevented).toBe(true);
    await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
    expect(onCancel).toHaveBeenCalledTimes(1);
    expect(document.activeElement).toBe(opener);
  });

  test.each([
    // [what the browser does, busy, cancels, still open]
    ["cancel", false, 1, false],
    ["cancel", true, 0, true],
    ["close", false, 1, false],
    ["close", true, 0, true],
  ])("BrowserClosedTheDialogBehindTheOwnersBack: %s while busy %s", async (what, busy, cancels, stillOpen) => {
    const onCancel = vi.fn();
    const { dialog } = renderHarness({ onCancel, busy });
    if (what === "cancel") dialog.dispatchEvent(new Event("cancel", { cancelable: true }));
    // A close request the page could not refuse: the dialog is closed under its owner.
    else (dialog as HTMLDialogElement).close();
    await new Promise((r) => setTimeout(r, 0));
    expect(onCancel).toHaveBeenCalledTimes(cancels);
    if (stillOpen) {
      // Shown again: a dialog the page still shows is never a closed, invisible one.
      expect((dialog as HTMLDialogElement).open).toBe(true);
      expect(modal).toEqual([dialog]);
    } else await waitFor(() => expect(screen.queryByRole("dialog")).toBeNull());
  });
});
