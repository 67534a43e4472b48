// The review half of the session screen: player, timeline, transcript, transcription, export.
import type { SessionMeta } from "../../../api";

export function Review(_: { meta: SessionMeta }) {
  return (
    <div class="placeholder">
      <h2>Review</h2>
      <p class="dim">Playback, the timeline, the transcript and export are not part of this version yet.</p>
    </div>
  );
}
