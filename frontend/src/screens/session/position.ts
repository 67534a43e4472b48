// The current position on the session's recording timeline, where a marker goes.
import type { AppModel } from "../../state/app";

export async function currentPosition(app: AppModel): Promise<number> {
  if (!app.recorder.active.value && app.session.playhead.value !== null) return app.session.playhead.value;
  return app.api.currentTimeMs();
}

export function isTake(app: AppModel, course: string, sessionId: string): boolean {
  const t = app.recorder.take.value;
  return t !== null && t.course === course && t.session_id === sessionId;
}
