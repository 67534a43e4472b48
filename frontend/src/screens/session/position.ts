// The current position on the session's recording timeline, where a marker goes.
import type { AppModel } from "../../state/app";

export function currentPosition(app: AppModel): Promise<number> {
  return app.marking.position();
}

export function isTake(app: AppModel, course: string, sessionId: string): boolean {
  const t = app.recorder.take.value;
  return t !== null && t.course === course && t.session_id === sessionId;
}
