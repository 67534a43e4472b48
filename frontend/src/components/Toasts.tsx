// The message area at the bottom right: failures of work that no control on screen started.
import { useApp } from "../state/app";

export function Toasts() {
  const { toasts } = useApp();
  return (
    <div class="toasts" aria-live="polite">
      {toasts.list.value.map((t) => (
        <div key={t.id} class={`toast ${t.kind}`} role={t.kind === "error" ? "alert" : "status"}>
          <span>{t.text}</span>
          <button type="button" class="icon" aria-label="Dismiss message" onClick={() => toasts.dismiss(t.id)}>
            ×
          </button>
        </div>
      ))}
    </div>
  );
}
