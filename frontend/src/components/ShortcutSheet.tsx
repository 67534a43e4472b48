// The sheet that "?" opens: the keys that work on the screen now.
import { useApp } from "../state/app";
import { Dialog } from "./Dialog";

const named: Record<string, string> = { " ": "Space", ArrowLeft: "←", ArrowRight: "→", ArrowUp: "↑", ArrowDown: "↓" };

function keyLabel(k: string): string {
  if (k.startsWith("ctrl+")) return `Ctrl+${k.slice(5).toUpperCase()}`;
  if (k.startsWith("shift+")) return `Shift+${keyLabel(k.slice(6))}`;
  return named[k] ?? (k.length === 1 ? k.toUpperCase() : k);
}

export function ShortcutSheet({ onClose }: { onClose: () => void }) {
  const { shortcuts } = useApp();
  const seen = new Set<string>();
  const rows = [...shortcuts.active.value].reverse().filter((s) => !seen.has(s.key) && seen.add(s.key));
  return (
    <Dialog
      title="Keyboard shortcuts"
      onCancel={onClose}
      actions={
        <button type="button" data-autofocus onClick={onClose}>
          Close
        </button>
      }
    >
      <table class="shortcut-table">
        <tbody>
          {rows.map((s) => (
            <tr key={s.key}>
              <th scope="row">
                <kbd>{keyLabel(s.key)}</kbd>
              </th>
              <td>{s.label}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="dim small-print">Single keys do nothing while you type in a text field.</p>
    </Dialog>
  );
}
