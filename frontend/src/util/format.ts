// How times and dates read on screen.

// A position or length as M:SS, or H:MM:SS from one hour on (whole seconds, truncated).
export function formatDuration(ms: number): string {
  const total = Math.max(0, Math.floor(ms / 1000));
  const h = Math.floor(total / 3600);
  const m = Math.floor((total % 3600) / 60);
  const s = total % 60;
  const ss = String(s).padStart(2, "0");
  return h > 0 ? `${h}:${String(m).padStart(2, "0")}:${ss}` : `${m}:${ss}`;
}

// The text of a failure: the program's rejection text as it came, or the thrown value's message.
export function errorText(e: unknown): string {
  if (e instanceof Error) return e.message;
  return String(e);
}
