// Search across every session: what was said (transcripts), shown (slide text) and noted
// (highlights, notes on slides and notes typed with a marker), with filters for course, session
// and kind. A result opens its session at the moment or on the slide it came from.
import { useSignalEffect } from "@preact/signals";
import { memo } from "preact/compat";
import { useEffect, useRef } from "preact/hooks";
import type { SearchHit, SearchSource } from "../../api";
import { Empty, Failure, Loading } from "../../components/States";
import { useApp } from "../../state/app";
import { sessionTitle, sessionWhen, titleOfSessionId } from "../../state/library";
import { valueOf } from "../../state/loadable";
import { routeHash, type Route } from "../../state/router";
import { allSources, hitsBySource, type Results, type SearchFilters } from "../../state/search";
import { isTypedNoteHit } from "../../state/typed_notes";
import { formatDuration } from "../../util/format";
import { markWords, queryWords } from "./highlight";
import { IndexPanel } from "./IndexPanel";
import "./search.css";

const sourceNames: Record<SearchSource, string> = {
  transcript: "Transcript",
  slide: "Slides",
  highlight: "Highlights",
  note: "Notes",
};

// Said under results that came while the index is rebuilt; they are asked again when it is done.
const refreshingText =
  "The search index is being updated: these results come from the previous index and are refreshed when it is done.";

// Typing pauses this long before the query goes out; Enter sends it at once.
const typingPauseMs = 250;

// Where a result leads: the recording's moment for what was said or typed with a marker, the
// page for what was shown or noted on a slide.
export function hitRoute(h: SearchHit): Route {
  const base = { name: "session" as const, course: h.course, sessionId: h.session_id };
  if (h.source !== "transcript" && h.doc_id !== null && h.page !== null)
    return { ...base, at: { kind: "page", doc: h.doc_id, page: h.page } };
  if (h.timestamp_ms !== null) return { ...base, at: { kind: "time", ms: h.timestamp_ms } };
  return base;
}

function Hit({ h, words }: { h: SearchHit; words: Set<string> }) {
  const { library } = useApp();
  const meta = library.find(h.course, h.session_id);
  const title = meta ? sessionTitle(meta) : titleOfSessionId(h.session_id);
  const where: string[] = [h.course, title];
  if (h.doc_id !== null && h.source !== "transcript") {
    const doc = meta?.documents.find((d) => d.id === h.doc_id);
    where.push(h.page !== null ? `${doc?.title ?? h.doc_id}, slide ${h.page}` : (doc?.title ?? h.doc_id));
  }
  if (h.timestamp_ms !== null && h.source !== "slide") where.push(formatDuration(h.timestamp_ms));
  return (
    <li class="hit">
      <a href={routeHash(hitRoute(h))} data-source={h.source} data-typed={isTypedNoteHit(h) ? "" : undefined}>
        <span class="hit-text">
          {isTypedNoteHit(h) && <span class="hit-marker">{h.marker} </span>}
          {markWords(h.text, words).map((p, i) => (p.mark ? <mark key={i}>{p.text}</mark> : p.text))}
        </span>
        <span class="hit-where dim">{where.join(" · ")}</span>
      </a>
    </li>
  );
}

// Drawn again only for a new answer, not for every key typed in the query box.
const HitGroups = memo(function HitGroups({ hits, query }: { hits: SearchHit[]; query: string }) {
  const words = queryWords(query);
  return (
    <div class="hit-groups">
      {hitsBySource(hits).map(([source, list]) => (
        <section key={source} class="hit-group" aria-labelledby={`hits-${source}`}>
          <h2 id={`hits-${source}`}>
            {sourceNames[source]} <span class="count">{list.length}</span>
          </h2>
          <ul class="hits">
            {list.map((h, i) => (
              <Hit key={i} h={h} words={words} />
            ))}
          </ul>
        </section>
      ))}
    </div>
  );
});

function ResultList({ r, onBuild }: { r: Results; onBuild: () => void }) {
  const { search, searchIndex } = useApp();
  const f = search.filters.value;
  switch (r.state) {
    case "idle":
      return <Empty>Type what you are looking for; results appear as you type.</Empty>;
    case "no-sources":
      return <Empty>Choose at least one kind of result: transcript, slides, highlights or notes.</Empty>;
    case "loading":
      return (
        <>
          <Loading>Searching…</Loading>
          {r.previous !== null && (
            <div class="dimmed">
              <HitGroups hits={r.previous} query={r.query} />
            </div>
          )}
        </>
      );
    case "not-built":
      return (
        <>
          {searchIndex.building.value !== null ? (
            <Empty>The search index is being built; this search runs again when it is ready.</Empty>
          ) : searchIndex.freshness.value.state === "never" ? (
            <Empty>Build the search index above, then search again.</Empty>
          ) : (
            <div class="state" role="alert">
              <p>
                {r.reason === "old"
                  ? "The search index was made by an earlier version of Tessaverdin. Build it again to search."
                  : "The search index is missing on disk. Build it to search again."}
              </p>
              <button type="button" class="primary" disabled={searchIndex.building.value !== null} onClick={onBuild}>
                Build search index
              </button>
            </div>
          )}
          {r.notes.length > 0 && (
            <>
              <p class="dim result-count" role="status">
                Meanwhile, {r.notes.length} {r.notes.length === 1 ? "note" : "notes"} typed with a marker for “{r.query}
                ”:
              </p>
              <HitGroups hits={r.notes} query={r.query} />
            </>
          )}
        </>
      );
    case "error":
      return (
        <>
          <Failure text={r.error}>The search could not run</Failure>
          {r.error.startsWith("parse query:") && (
            <p class="dim">Check the quotes, parentheses and AND, OR, NOT: each of those needs words on both sides.</p>
          )}
        </>
      );
    case "ready": {
      const refreshing = searchIndex.building.value !== null;
      const filtered = f.course !== null || f.sources.length !== allSources.length;
      if (r.hits.length === 0)
        return (
          <>
            <Empty>
              Nothing found for “{r.query}”{filtered ? " with these filters" : ""}.
            </Empty>
            {refreshing && <p class="dim refreshing">{refreshingText}</p>}
          </>
        );
      const ms = search.lastMs.value;
      return (
        <>
          <p class="dim result-count" role="status">
            {r.hits.length} {r.hits.length === 1 ? "result" : "results"} for “{r.query}”
            {ms !== null ? ` in ${Math.max(1, Math.round(ms))} ms` : ""}
          </p>
          {refreshing && <p class="dim refreshing">{refreshingText}</p>}
          <div>
            <HitGroups hits={r.hits} query={r.query} />
          </div>
        </>
      );
    }
  }
}

// A filter's drop-down: "none" (all) or one of the options ([value, label]).
function Pick(p: {
  label: string;
  value: string | null;
  none: string;
  options: [string, string][];
  disabled?: boolean;
  hint?: string;
  onPick: (v: string | null) => void;
}) {
  return (
    <label>
      <span>{p.label}</span>
      <select
        value={p.value ?? ""}
        disabled={p.disabled}
        title={p.disabled ? p.hint : undefined}
        onChange={(e) => {
          const v = (e.target as HTMLSelectElement).value;
          p.onPick(v === "" ? null : v);
        }}
      >
        <option value="">{p.none}</option>
        {p.options.map(([v, text]) => (
          <option key={v} value={v}>
            {text}
          </option>
        ))}
      </select>
    </label>
  );
}

function Filters({ onChange }: { onChange: () => void }) {
  const { library, search } = useApp();
  const f = search.filters.value;
  const courses = library.courseNames();
  const sessions =
    f.course === null ? [] : (valueOf(library.course(f.course)?.sessions.value ?? { state: "loading" }) ?? []);
  const pick = (change: Partial<SearchFilters>) => {
    search.setFilters(change);
    onChange();
  };
  const toggle = (s: SearchSource, on: boolean) =>
    pick({ sources: allSources.filter((x) => (x === s ? on : f.sources.includes(x))) });
  return (
    <div class="search-filters">
      <Pick
        label="Course"
        value={f.course}
        none="All courses"
        options={courses.map((c) => [c, c])}
        onPick={(course) => pick({ course })}
      />
      <Pick
        label="Session"
        value={f.sessionId}
        none="All sessions"
        options={sessions.map((m) => [
          m.session_id,
          m.name.trim() !== "" ? `${sessionTitle(m)} (${sessionWhen(m)})` : sessionTitle(m),
        ])}
        disabled={f.course === null}
        hint="Choose a course first"
        onPick={(sessionId) => pick({ sessionId })}
      />
      <fieldset class="source-filter">
        <legend>Find in</legend>
        {allSources.map((s) => (
          <label key={s} class="check">
            <input
              type="checkbox"
              checked={f.sources.includes(s)}
              onChange={(e) => toggle(s, (e.target as HTMLInputElement).checked)}
            />
            {sourceNames[s]}
          </label>
        ))}
      </fieldset>
    </div>
  );
}

export function Search() {
  const app = useApp();
  const { search } = app;
  const box = useRef<HTMLInputElement>(null);
  const timer = useRef<ReturnType<typeof setTimeout> | null>(null);

  const runNow = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = null;
    void search.run();
  };
  const runSoon = () => {
    if (timer.current !== null) clearTimeout(timer.current);
    timer.current = setTimeout(runNow, typingPauseMs);
  };
  useEffect(() => () => void (timer.current !== null && clearTimeout(timer.current)), []);

  // Another program may have changed the sessions since the window last looked.
  useEffect(() => void app.whenStarted().then(() => app.searchIndex.searchOpened()), [app]);

  // Ctrl+K (also when this screen is already shown) puts the cursor in the query.
  useSignalEffect(() => {
    void app.router.route.value;
    box.current?.focus();
    box.current?.select();
  });

  return (
    <main class="screen search-screen" aria-labelledby="search-title">
      <header class="screen-head">
        <h1 id="search-title">Search</h1>
        <p class="dim">What was said, shown and noted, in every session.</p>
      </header>
      <IndexPanel onBuilt={() => search.text.peek().trim() !== "" && runNow()} />
      <form
        role="search"
        class="search-form"
        onSubmit={(e) => {
          e.preventDefault();
          runNow();
        }}
      >
        <label for="search-query" class="visually-hidden">
          Search all sessions
        </label>
        <input
          id="search-query"
          ref={box}
          type="search"
          autocomplete="off"
          spellcheck={false}
          placeholder="Search transcripts, slides, highlights and notes"
          aria-describedby="search-help"
          value={search.text.value}
          onInput={(e) => {
            search.text.value = (e.target as HTMLInputElement).value;
            runSoon();
          }}
        />
        <button type="submit" class="primary">
          Search
        </button>
      </form>
      <p id="search-help" class="dim search-help">
        Words find any of them; <code>"words in quotes"</code> find that phrase; combine with <code>AND</code>,{" "}
        <code>OR</code>, <code>NOT</code> (in capitals). No wildcards.
      </p>
      <Filters onChange={runNow} />
      <div class="search-results" aria-live="polite">
        <ResultList
          r={search.results.value}
          onBuild={() =>
            void app.searchIndex.build().then(() => app.searchIndex.buildError.peek() === null && runNow())
          }
        />
      </div>
    </main>
  );
}
