// The line under a session's title: its course, when it was made, and its folder id (the one
// place the id is shown, selectable, for a student who looks for the folder on disk). One line
// whatever the window's width: a narrow window cuts the id short on screen, while selecting or
// copying it still takes the whole id and hovering shows it.
import type { SessionMeta } from "../../api";
import { sessionWhen } from "../../state/library";
import "./details.css";

export function SessionDetails({ meta }: { meta: SessionMeta }) {
  const named = meta.name.trim() !== "";
  return (
    <p class="dim session-details" data-testid="session-details">
      {meta.course}
      {/* An unnamed session's title is already its date and time. */}
      {named && <> · {sessionWhen(meta)}</>} · <span class="visually-hidden">Folder </span>
      <code class="folder-id" title={`The session's folder in the data folder: ${meta.session_id}`}>
        {meta.session_id}
      </code>
    </p>
  );
}
