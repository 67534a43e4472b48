// Where a session's live panel stands with the recorder, read once per render and handed to each
// of its pieces.
import type { SessionMeta } from "../../../api";
import type { AppModel } from "../../../state/app";
import { isTake } from "../position";

export type TakeFacts = {
  // A take runs, in this session (`mine`) or in another one (`other`).
  mine: boolean;
  other: boolean;
  paused: boolean;
  // This session's take stopped being saved: it is never shown as running, even before its Stop
  // is answered.
  unsaved: boolean;
};

export function takeFacts(app: AppModel, meta: Pick<SessionMeta, "course" | "session_id">): TakeFacts {
  const { recorder } = app;
  const active = recorder.active.value;
  const mine = active && isTake(app, meta.course, meta.session_id);
  return {
    mine,
    other: active && !mine,
    paused: mine && recorder.paused.value,
    unsaved: mine && recorder.stoppedSaving.value !== null,
  };
}
