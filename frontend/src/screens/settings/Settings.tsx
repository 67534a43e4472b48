// Settings: transcription provider, connectors for AI hosts, the search index.
import { MarkerShortcut } from "./MarkerShortcut";

export function Settings() {
  return (
    <main class="screen" aria-labelledby="settings-title">
      <h1 id="settings-title">Settings</h1>
      <MarkerShortcut />
    </main>
  );
}
