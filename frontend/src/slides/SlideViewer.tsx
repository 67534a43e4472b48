// The place of the slide viewer on the session screen.
import type { SessionMeta } from "../api";

export function SlideViewer({ meta }: { meta: SessionMeta }) {
  const viewable = meta.documents.filter((d) => d.viewable).length;
  return (
    <div class="placeholder">
      <h2>Slides</h2>
      <p class="dim">
        {viewable === 0 ? "This session has no viewable documents." : `${viewable} viewable ${viewable === 1 ? "document" : "documents"}. The slide viewer is not part of this version yet.`}
      </p>
    </div>
  );
}
