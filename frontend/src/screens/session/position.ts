// Whose take is running, as the session screens ask it.
import type { AppModel } from "../../state/app";

export function isTake(app: AppModel, course: string, sessionId: string): boolean {
  const t = app.recorder.take.value;
  return t !== null && t.course === course && t.session_id === sessionId;
}
