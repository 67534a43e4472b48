// Offers a keyboard shortcut while the component is shown (and `enabled`), from the moment it is
// on screen.
import { useLayoutEffect, useRef } from "preact/hooks";
import { useApp } from "../state/app";

export function useShortcut(key: string, label: string, run: () => void, enabled = true): void {
  const app = useApp();
  const latest = useRef(run);
  latest.current = run;
  useLayoutEffect(() => {
    if (!enabled) return;
    return app.shortcuts.add({ key, label, run: () => latest.current() });
  }, [app.shortcuts, key, label, enabled]);
}
