// The frame every screen sits in: top bar, sidebar, the routed screen, the message area, and the
// window's one key handler.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import { ShortcutSheet } from "./components/ShortcutSheet";
import { Sidebar } from "./components/Sidebar";
import { Splitter } from "./components/Splitter";
import { blinkWithClock } from "./components/recordBlink";
import { Toasts } from "./components/Toasts";
import { TopBar } from "./components/TopBar";
import { useShortcut } from "./components/useShortcut";
import { Home } from "./screens/home/Home";
import { Models } from "./screens/models/Models";
import { SessionScreen } from "./screens/session/SessionScreen";
import { Search } from "./screens/search/Search";
import { Settings } from "./screens/settings/Settings";
import { AppContext, useApp, type AppModel } from "./state/app";

function Screen() {
  const { router } = useApp();
  const r = router.route.value;
  switch (r.name) {
    case "home":
      return <Home />;
    case "session":
      return <SessionScreen key={`${r.course}/${r.sessionId}`} course={r.course} sessionId={r.sessionId} />;
    case "search":
      return <Search />;
    case "settings":
      return <Settings />;
    case "models":
      return <Models />;
    case "unknown":
      return (
        <main class="screen">
          <h1>Nothing here</h1>
          <p>
            This address does not lead to a screen. <a href="#/">Back to the sessions</a>
          </p>
        </main>
      );
  }
}

function Frame() {
  const app = useApp();
  const sheet = useSignal(false);
  useShortcut("?", "Show the keyboard shortcuts", () => (sheet.value = true));
  useShortcut("ctrl+k", "Search all sessions", () => app.router.go({ name: "search" }));
  useEffect(() => {
    const onKey = (e: KeyboardEvent) => void app.shortcuts.handle(e);
    window.addEventListener("keydown", onKey);
    return () => window.removeEventListener("keydown", onKey);
  }, [app.shortcuts]);
  const { live, positionMs } = app.recorder;
  useEffect(() => blinkWithClock(live, positionMs), [live, positionMs]);
  return (
    <div class="frame">
      <TopBar onShortcuts={() => (sheet.value = true)} />
      <Sidebar />
      <Splitter variable="--sidebar-w" label="Resize the course list" min={200} max={480} side="left" />
      <div class="frame-main">
        <Screen />
      </div>
      <Toasts />
      {sheet.value && <ShortcutSheet onClose={() => (sheet.value = false)} />}
    </div>
  );
}

export function App({ model }: { model: AppModel }) {
  return (
    <AppContext.Provider value={model}>
      <Frame />
    </AppContext.Provider>
  );
}
