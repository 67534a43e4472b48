// The optional "marker from anywhere": a key combination grabbed system-wide through the
// global-shortcut plug-in that, while a take is recording, sets a marker as M does on the live
// screen. Off by default. The choice is kept in the page's own storage, which the program keeps
// across restarts, and registered again at start; the setting is on only while the program holds
// the grab, so a refused registration leaves it off with the program's text.
import { signal, type Signal } from "@preact/signals";
import type { Plugins } from "../api";
import { errorText } from "../util/format";
import type { Marking } from "./marking";
import type { Recorder } from "./recorder";
import type { Toasts } from "./toasts";

export const defaultMarkerKeys = "Ctrl+Alt+M";
export const markerShortcutStorageKey = "tessaverdin.marker-shortcut";

export type KeyValueStore = Pick<Storage, "getItem" | "setItem">;

type Saved = { on: boolean; keys: string };

function readSaved(store: KeyValueStore | null): Saved {
  try {
    const v = JSON.parse(store?.getItem(markerShortcutStorageKey) ?? "null") as Partial<Saved> | null;
    if (
      v !== null &&
      typeof v === "object" &&
      typeof v.on === "boolean" &&
      typeof v.keys === "string" &&
      v.keys.trim() !== ""
    ) {
      return { on: v.on, keys: v.keys };
    }
  } catch {
    // An unreadable entry is as good as none: the default, off.
  }
  return { on: false, keys: defaultMarkerKeys };
}

export class MarkerShortcut {
  // The combination registered, or to be registered when turned on.
  readonly keys: Signal<string>;
  readonly on = signal(false);
  readonly busy = signal(false);
  // Why the last attempt to turn it on (or off) failed, in the program's words.
  readonly error = signal<string | null>(null);

  constructor(
    private readonly shortcuts: Plugins["globalShortcut"],
    private readonly recorder: Recorder,
    private readonly marking: Marking,
    private readonly toasts: Toasts,
    private readonly store: KeyValueStore | null,
  ) {
    this.keys = signal(readSaved(store).keys);
  }

  // Listens for the combination and registers it again when it was on at the last run.
  async start(): Promise<void> {
    this.shortcuts.onPressed((e) => {
      if (this.on.value && e.shortcut === this.keys.value && this.recorder.active.value) void this.marking.mark("");
    });
    const saved = readSaved(this.store);
    if (!saved.on) return;
    // A reload of the page leaves the program holding the earlier page's grab.
    await this.shortcuts.unregister([saved.keys]).catch(() => {});
    if (!(await this.turnOn(saved.keys))) {
      this.toasts.push(`The marker shortcut ${saved.keys} is off: ${this.error.value}`);
    }
  }

  // True once the program holds the grab; a refusal leaves it off with the program's text.
  async turnOn(keys: string): Promise<boolean> {
    const k = keys.trim();
    if (this.busy.value || this.on.value) return this.on.value;
    if (k === "") {
      this.error.value = `Type a key combination first, such as ${defaultMarkerKeys}.`;
      return false;
    }
    this.busy.value = true;
    this.error.value = null;
    try {
      await this.shortcuts.register([k]);
      this.keys.value = k;
      this.on.value = true;
    } catch (e) {
      this.error.value = errorText(e);
      this.on.value = false;
    } finally {
      this.busy.value = false;
    }
    this.save();
    return this.on.value;
  }

  async turnOff(): Promise<void> {
    if (this.busy.value || !this.on.value) return;
    this.busy.value = true;
    this.error.value = null;
    try {
      await this.shortcuts.unregister([this.keys.value]);
      this.on.value = false;
      this.save();
    } catch (e) {
      this.error.value = errorText(e);
    } finally {
      this.busy.value = false;
    }
  }

  private save(): void {
    try {
      this.store?.setItem(
        markerShortcutStorageKey,
        JSON.stringify({ on: this.on.value, keys: this.keys.value } satisfies Saved),
      );
    } catch {
      // A full or refused storage only loses the choice for the next start.
    }
  }
}
