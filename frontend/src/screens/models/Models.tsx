// Speech models for local transcription: list, download, delete.
export function Models() {
  return (
    <main class="screen" aria-labelledby="models-title">
      <h1 id="models-title">Speech models</h1>
      <p class="dim">Managing speech models is not part of this version yet.</p>
    </main>
  );
}
