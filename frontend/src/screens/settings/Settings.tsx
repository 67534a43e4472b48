// Settings: transcription provider, connectors for AI hosts, the search index.
export function Settings() {
  return (
    <main class="screen" aria-labelledby="settings-title">
      <h1 id="settings-title">Settings</h1>
      <p class="dim">Settings are not part of this version yet.</p>
    </main>
  );
}
