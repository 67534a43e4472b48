// A take that stops being saved while it runs (a full disk, a size limit, the microphone gone):
// the live panel and the top bar say so from the next state read, with why and up to when the
// audio is kept, and the screen stops showing a running recording.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import type { SavingStopped } from "../src/api";
import { settleMs } from "../src/screens/session/click_guard";
import { renderOptics } from "./render";

const controls = () => within(screen.getByRole("group", { name: "Recording controls" }));
// The top bar's recording indicator.
const indicator = () => document.querySelector<HTMLElement>(".topbar .rec-indicator")!;
// The recorder reads the whole state about once a second.
const soon = { timeout: 3000 };

async function recordFor(ms: number) {
  const r = await renderOptics();
  fireEvent.click(controls().getByRole("button", { name: "Record" }));
  await waitFor(() => expect(controls().getByRole("button", { name: /Pause/ })).toBeTruthy());
  r.p.advance(ms);
  await waitFor(() => expect(screen.getByRole("timer").textContent).toBe("1:02"));
  return r;
}

describe("a take that stops being saved", () => {
  const cases: [SavingStopped["reason"], string, string][] = [
    [
      "disk_full",
      "recording stopped early: writing audio.wav: No space left on device (os error 28)",
      "the disk is full",
    ],
    [
      "file_size_limit",
      "recording stopped early: writing audio.wav: File too large (os error 27)",
      "audio.wav reached the largest file size this system allows",
    ],
    [
      "device_gone",
      "The requested device is no longer available. For example, it has been unplugged.",
      "the microphone is no longer available",
    ],
    [
      "write_failed",
      "recording stopped early: writing audio.wav: Input/output error (os error 5)",
      "audio.wav could not be written (writing audio.wav: Input/output error (os error 5))",
    ],
  ];

  test.each(cases)(
    "%s: said in the live panel and the top bar, and no longer shown as recording",
    async (reason, text, why) => {
      const { p } = await recordFor(62_000);
      p.stopSaving(reason, text);
      p.advance(30_000); // the clock the program reports stands still: nothing more is counted

      const notice = await waitFor(() => screen.getByTestId("saving-stopped"), soon);
      expect(notice.getAttribute("role")).toBe("alert");
      expect(notice.textContent).toContain(`Recording stopped at 1:02: ${why}. Everything up to 1:02 is saved.`);
      expect(notice.textContent).toContain(text);
      expect(indicator().textContent).toBe(`Recording stopped at 1:02: ${why}.`);
      expect(indicator().getAttribute("title")).toBe(
        `Recording stopped at 1:02: ${why}. Everything up to 1:02 is saved.`,
      );

      // The take is stopped (once), and nothing on screen says it still records.
      await waitFor(() => expect(controls().getByRole("button", { name: "Record" })).toBeTruthy());
      expect(p.argsOf("stop_recording")).toEqual([{}]);
      await waitFor(() => expect(screen.getByTestId("rec-state").textContent).toBe("Recorded"));
      await waitFor(() => expect(screen.getByRole("timer").textContent).toBe("1:02"));
      expect(document.querySelector(".is-recording, .rec-indicator.live")).toBeNull();
      expect(screen.queryByText(/Could not stop/)).toBeNull();
    },
  );

  test("stays until set aside, and goes when a new take starts", async () => {
    const { p } = await recordFor(62_000);
    p.stopSaving("disk_full", "recording stopped early: writing audio.wav: No space left on device (os error 28)");
    await waitFor(() => screen.getByTestId("saving-stopped"), soon);
    await waitFor(() => expect(controls().getByRole("button", { name: "Record" })).toBeTruthy());
    fireEvent.click(within(screen.getByTestId("saving-stopped")).getByRole("button", { name: "Dismiss" }));
    expect(screen.queryByTestId("saving-stopped")).toBeNull();
    expect(indicator().textContent).toBe("Not recording");

    // Space freed: the student goes on with the recording, and this time the microphone goes.
    await continueRecording();
    p.stopSaving("device_gone", "The requested device is no longer available. For example, it has been unplugged.");
    await waitFor(
      () => expect(screen.getByTestId("saving-stopped").textContent).toContain("the microphone is no longer available"),
      soon,
    );
    await waitFor(() => expect(controls().getByRole("button", { name: "Record" })).toBeTruthy());
    // A take that saves again clears the notice.
    await continueRecording();
    expect(screen.getByTestId("rec-state").textContent).toBe("Recording");
    expect(screen.queryByTestId("saving-stopped")).toBeNull();
    expect(indicator().textContent).toMatch(/^Recording \d+:\d\d$/);
  });
});

async function continueRecording() {
  await new Promise((r) => setTimeout(r, settleMs)); // Record has just come back under the pointer
  fireEvent.click(controls().getByRole("button", { name: "Record" }));
  const dialog = await waitFor(() => within(screen.getByRole("dialog")));
  fireEvent.click(dialog.getByRole("button", { name: "Continue this recording" }));
  await waitFor(() => expect(controls().getByRole("button", { name: /Pause/ })).toBeTruthy());
}
