// Setting a marker at the current position. M and the Mark button on the live screen, a stamped
// note and the marker-from-anywhere shortcut all come through here, so they write the same line
// with the symbol the student chose, and a failure is shown in one place.
import { computed, signal } from "@preact/signals";
import type { Api, SessionMeta } from "../api";
import type { Recorder } from "./recorder";
import { defaultMarker } from "./event_log";
import type { CurrentSession } from "./session";
import { errorText } from "../util/format";

// A moment to mark: a position, and the earlier take it is in when a player holds one (null: the
// current take).
export type Moment = { ms: number; take: string | null };

export const noMomentText =
  "this session has no recording yet, so there is no moment to mark. Press Record or import an audio file first.";

export class Marking {
  readonly symbol = signal(defaultMarker);
  private readonly failure = signal<{ text: string; in: SessionMeta | null } | null>(null);
  // The program's text of the last failed append, until the next marker is set; a failure in
  // another session is not this session's to show.
  readonly error = computed(() => {
    const f = this.failure.value;
    return f !== null && f.in === this.session.meta.value ? f.text : null;
  });

  constructor(
    private readonly api: Api,
    private readonly recorder: Recorder,
    private readonly session: CurrentSession,
  ) {}

  // Where a marker goes: the running take's position; without one, the take the player holds:
  // an earlier take's while its player is open, else the current take's player once there is
  // one, else the program's position.
  moment(): Promise<Moment> {
    if (!this.recorder.active.value) {
      const earlier = this.session.earlierPlayhead.value;
      if (earlier !== null) return Promise.resolve({ ms: earlier.ms, take: earlier.archive });
      if (this.session.playhead.value !== null) return Promise.resolve({ ms: this.session.playhead.value, take: null });
    }
    return this.api.currentTimeMs().then((ms) => ({ ms, take: null }));
  }

  // True once the line is in the log; on a failure its text is kept in `error`. `when` is the
  // position to mark (a note is stamped where its typing began); without it, the current one.
  async mark(note: string, when?: Promise<Moment>): Promise<boolean> {
    this.failure.value = null;
    const at = this.session.meta.value;
    try {
      const { ms: timestamp_ms, take } = await (when ?? this.moment());
      // Without a take, a recording or a player there is no moment to mark: a bare "0:00" marker
      // would only mislead. (A note written before the lecture is kept at 0:00.)
      if (
        note === "" &&
        timestamp_ms === 0 &&
        !this.recorder.active.value &&
        take === null &&
        this.session.playhead.value === null &&
        this.session.audio.value.state === "ready" &&
        !this.session.audio.value.value.exists
      ) {
        this.failure.value = { text: noMomentText, in: at };
        return false;
      }
      await this.session.addMarker({
        t: "marker",
        timestamp_ms,
        marker: this.symbol.value,
        note,
        ...(take !== null ? { take } : {}),
      });
      return true;
    } catch (e) {
      this.failure.value = { text: errorText(e), in: at };
      return false;
    }
  }
}
