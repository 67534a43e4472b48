// The "marker from anywhere" setting: off by default, turned on only when the program holds the
// keys, a marker from the keys as M sets one, and the choice kept for the next start.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { markerShortcutStorageKey } from "../src/state/marker_shortcut";
import { FakeProgram, renderApp } from "./render";

const card = () => within(screen.getByRole("region", { name: "Marker from anywhere" }));
const toggle = () => card().getByRole("switch", { name: "Use the marker shortcut" }) as HTMLInputElement;
const keysField = () => card().getByLabelText("Key combination") as HTMLInputElement;
const saved = () => JSON.parse(localStorage.getItem(markerShortcutStorageKey) ?? "null");

async function onSettings(setup: (p: FakeProgram) => void = () => {}) {
  const p = new FakeProgram();
  setup(p);
  const r = await renderApp(p, { name: "settings" });
  await r.started;
  return { ...r, p };
}

// A session with a running take, as the program holds it.
function recording(p: FakeProgram, elapsed_ms = 42_000) {
  const s = p.add("Physics", "Optics");
  p.current = s;
  p.take = s;
  p.recorder = { is_recording: true, is_paused: false, elapsed_ms, sample_rate: 48000, channels: 2 };
  return s;
}

describe("turning it on and off", () => {
  test("is off by default and takes no keys until the student turns it on", async () => {
    const { p } = await onSettings();
    expect(toggle().checked).toBe(false);
    expect(keysField().value).toBe("Ctrl+Alt+M");
    expect(p.argsOf("plugin:global-shortcut|register")).toEqual([]);
    fireEvent.input(keysField(), { target: { value: "Ctrl+Shift+K" } });
    fireEvent.click(toggle());
    await waitFor(() => expect(toggle().checked).toBe(true));
    expect(p.argsOf("plugin:global-shortcut|register")).toEqual([{ shortcuts: ["Ctrl+Shift+K"] }]);
    expect(keysField().disabled).toBe(true);
    expect(saved()).toEqual({ on: true, keys: "Ctrl+Shift+K" });
    fireEvent.click(toggle());
    await waitFor(() => expect(toggle().checked).toBe(false));
    expect(p.grabbed.size).toBe(0);
    expect(saved()).toEqual({ on: false, keys: "Ctrl+Shift+K" });
  });

  test("while the program registers the keys the switch waits and says so", async () => {
    const { p } = await onSettings((p) => p.hold("plugin:global-shortcut|register"));
    fireEvent.click(toggle());
    await waitFor(() => expect(card().getByRole("status").textContent).toBe("Registering Ctrl+Alt+M…"));
    expect(toggle().disabled).toBe(true);
    p.release("plugin:global-shortcut|register");
    await waitFor(() => expect(toggle().checked).toBe(true));
    expect(card().getByRole("status").textContent).toContain("On: Ctrl+Alt+M sets a marker");
  });

  test.each([
    [
      "taken by another program",
      "Ctrl+Alt+M",
      (p: FakeProgram) => p.takenElsewhere.add("Ctrl+Alt+M"),
      "the shortcut is already taken by another program",
    ],
    [
      "a session without X11",
      "Ctrl+Alt+M",
      (p: FakeProgram) =>
        p.fail(
          "plugin:global-shortcut|register",
          "global shortcuts need an X11 session: this desktop session does not run on X11 (Wayland gives no program system-wide keys)",
        ),
      "global shortcuts need an X11 session: this desktop session does not run on X11 (Wayland gives no program system-wide keys)",
    ],
    [
      "keys the program does not know",
      "Ctrl+Alt+Ü",
      () => {},
      "invalid args `shortcuts` for command `register`: invalid shortcut: unknown key name",
    ],
    ["an empty field", "  ", () => {}, "Type a key combination first, such as Ctrl+Alt+M."],
  ])(
    "a refusal (%s) is shown with its text, the setting stays off and the typed keys stay",
    async (_, keys, setup, text) => {
      await onSettings(setup);
      fireEvent.input(keysField(), { target: { value: keys } });
      fireEvent.click(toggle());
      await waitFor(() => expect(screen.getByTestId("marker-shortcut-error").textContent).toBe(text));
      expect(toggle().checked).toBe(false);
      expect(keysField().value).toBe(keys);
      expect(keysField().disabled).toBe(false);
      expect(saved()?.on ?? false).toBe(false);
    },
  );
});

describe("pressing the keys", () => {
  test("while recording sets the same marker line as M, with the chosen symbol; otherwise nothing", async () => {
    const p = new FakeProgram();
    const s = recording(p);
    const r = await renderApp(p, { name: "session", course: "Physics", sessionId: s.meta.session_id });
    await r.started;
    await r.model.markerShortcut.turnOn("Ctrl+Alt+M");
    fireEvent.click(await screen.findByRole("radio", { name: "Question" }));
    fireEvent.keyDown(document.body, { key: "m" });
    await waitFor(() => expect(s.events).toHaveLength(1));
    p.recorder.elapsed_ms = 50_000;
    p.pressKeys("Ctrl+Alt+M");
    await waitFor(() => expect(s.events).toHaveLength(2));
    expect(s.events).toEqual([
      { t: "marker", timestamp_ms: 42_000, marker: "❓", note: "" },
      { t: "marker", timestamp_ms: 50_000, marker: "❓", note: "" },
    ]);
    await waitFor(() =>
      expect(within(screen.getByRole("complementary", { name: "Markers" })).getAllByRole("listitem")).toHaveLength(2),
    );

    await r.model.recorder.stop();
    p.pressKeys("Ctrl+Alt+M");
    await new Promise((res) => setTimeout(res, 20));
    expect(p.argsOf("append_event")).toHaveLength(2);
  });

  test("a failed append shows its text in the marker bar, as a failed M does", async () => {
    const p = new FakeProgram();
    const s = recording(p);
    p.fail("append_event", "No space left on device (os error 28)");
    const r = await renderApp(p, { name: "session", course: "Physics", sessionId: s.meta.session_id });
    await r.started;
    await r.model.markerShortcut.turnOn("Ctrl+Alt+M");
    p.pressKeys("Ctrl+Alt+M");
    await waitFor(() =>
      expect(screen.getByTestId("marker-error").textContent).toBe("No space left on device (os error 28)"),
    );
  });
});

describe("across restarts", () => {
  test("a saved choice is registered again at start, after letting go of a grab an earlier page left", async () => {
    localStorage.setItem(markerShortcutStorageKey, JSON.stringify({ on: true, keys: "Ctrl+Shift+K" }));
    const { p } = await onSettings((p) => p.grabbed.add("Ctrl+Shift+K"));
    expect(toggle().checked).toBe(true);
    expect(keysField().value).toBe("Ctrl+Shift+K");
    expect(p.calls.filter((c) => c.cmd.startsWith("plugin:global-shortcut")).map((c) => c.cmd)).toEqual([
      "plugin:global-shortcut|unregister",
      "plugin:global-shortcut|register",
    ]);
  });

  test("a saved choice the program now refuses is turned off and said so in Settings and in a message", async () => {
    localStorage.setItem(markerShortcutStorageKey, JSON.stringify({ on: true, keys: "Ctrl+Alt+M" }));
    await onSettings((p) => p.takenElsewhere.add("Ctrl+Alt+M"));
    expect(toggle().checked).toBe(false);
    expect(screen.getByTestId("marker-shortcut-error").textContent).toBe(
      "the shortcut is already taken by another program",
    );
    expect(screen.getAllByRole("alert").map((a) => a.textContent)).toContain(
      "The marker shortcut Ctrl+Alt+M is off: the shortcut is already taken by another program×",
    );
    expect(saved()).toEqual({ on: false, keys: "Ctrl+Alt+M" });
  });

  test.each([["not json"], [JSON.stringify({ on: "yes", keys: 5 })], [JSON.stringify({ on: true, keys: "" })]])(
    "an unreadable saved entry (%s) means the default, off",
    async (entry) => {
      localStorage.setItem(markerShortcutStorageKey, entry);
      const { p } = await onSettings();
      expect(toggle().checked).toBe(false);
      expect(keysField().value).toBe("Ctrl+Alt+M");
      expect(p.argsOf("plugin:global-shortcut|register")).toEqual([]);
    },
  );
});
