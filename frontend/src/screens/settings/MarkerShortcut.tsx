// The "marker from anywhere" setting: a key combination that sets a marker while a recording runs,
// whichever program has the keyboard (say, the slides shown full screen). Off by default; the
// keys can be changed while it is off. A refusal is shown as the program gave it.
import { useSignal } from "@preact/signals";
import { useApp } from "../../state/app";
import { defaultMarkerKeys } from "../../state/marker_shortcut";
import "./marker_shortcut.css";

export function MarkerShortcut() {
  const s = useApp().markerShortcut;
  // What the student typed; null while the field shows the saved combination.
  const draft = useSignal<string | null>(null);
  const on = s.on.value;
  const busy = s.busy.value;
  const keys = draft.value ?? s.keys.value;

  const toggle = async () => {
    if (on) await s.turnOff();
    else if (await s.turnOn(keys)) draft.value = null;
  };

  return (
    <section class="card settings-section marker-shortcut" aria-labelledby="marker-shortcut-title">
      <h2 id="marker-shortcut-title">Marker from anywhere</h2>
      <p class="dim">
        While a recording runs, this key combination sets a marker at the current position, as M does on the session
        screen, even when another program has the keyboard.
      </p>
      <div class="marker-shortcut-row">
        <label class="switch">
          <input type="checkbox" role="switch" checked={on} disabled={busy} onChange={() => void toggle()} />
          <span>Use the marker shortcut</span>
        </label>
        <label class="keys">
          <span>Key combination</span>
          <input
            value={keys}
            placeholder={defaultMarkerKeys}
            autoComplete="off"
            spellcheck={false}
            disabled={on || busy}
            aria-describedby="marker-shortcut-state"
            onInput={(e) => (draft.value = e.currentTarget.value)}
          />
        </label>
      </div>
      <p id="marker-shortcut-state" class={on ? "ok" : "dim"} role="status">
        {busy
          ? on
            ? "Turning the shortcut off…"
            : `Registering ${keys.trim()}…`
          : on
            ? `On: ${s.keys.value} sets a marker while you record. Turn it off to change the keys.`
            : "Off: no keys are taken from other programs."}
      </p>
      {s.error.value !== null && (
        <p class="error" role="alert">
          The shortcut is off: <span data-testid="marker-shortcut-error">{s.error.value}</span>
        </p>
      )}
    </section>
  );
}
