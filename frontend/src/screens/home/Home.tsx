// The first screen: start a session, or find one again.
import { useApp } from "../../state/app";
import { NewSession } from "./NewSession";
import { SessionList } from "./SessionList";

export function Home() {
  const { library } = useApp();
  const root = library.root.value;
  return (
    <main class="screen home" aria-labelledby="home-title">
      <header class="screen-head">
        <h1 id="home-title">Sessions</h1>
        <p class="data-root">
          <span class="dim">Data folder </span>
          <code id="data-root" class={root.state === "error" ? "error" : undefined}>
            {root.state === "ready" ? root.value : root.state === "error" ? root.error : "…"}
          </code>
        </p>
      </header>
      <NewSession />
      <SessionList />
    </main>
  );
}
