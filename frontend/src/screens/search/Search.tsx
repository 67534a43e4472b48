// Search across every session (transcripts, slide text, highlights, notes).
export function Search() {
  return (
    <main class="screen" aria-labelledby="search-title">
      <h1 id="search-title">Search</h1>
      <p class="dim">Searching what was said, shown and noted is not part of this version yet.</p>
    </main>
  );
}
