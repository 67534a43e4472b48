// Settings: how recordings are transcribed, where the data lives, the helpers for documents,
// the AI-assistant connectors, the keys, the marker-from-anywhere shortcut, and the version.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import type { Provider } from "../../api";
import { Failure, Loading } from "../../components/States";
import { useApp } from "../../state/app";
import { failed, loading, ready, valueOf, type Loadable } from "../../state/loadable";
import { errorText } from "../../util/format";
import { Connectors } from "./Connectors";
import { MarkerShortcut } from "./MarkerShortcut";
import "./settings.css";
import { RevealButton } from "../../components/RevealButton";

const providers: { id: Provider; name: string; about: string }[] = [
  {
    id: "whisper",
    name: "On this computer (Whisper)",
    about: "Private and offline. Needs a speech model from the Models screen.",
  },
  {
    id: "deepgram",
    name: "Cloud (Deepgram)",
    about: "Through Tessaverdin's transcription service; needs an internet connection and signing in.",
  },
  {
    id: "openai",
    name: "Cloud (OpenAI)",
    about: "Kept for older settings; the transcription service offers Deepgram only.",
  },
];

// Every key of the program, wherever it works.
export const shortcutCatalogue: { keys: string[]; what: string; where: string }[] = [
  { keys: ["Ctrl+K"], what: "Search all sessions", where: "anywhere" },
  { keys: ["?"], what: "Show the keys of the screen you are on", where: "anywhere" },
  { keys: ["P"], what: "Pause or resume the recording", where: "while recording" },
  { keys: ["M"], what: "Set a marker at the current moment", where: "in a session" },
  { keys: ["Space"], what: "Play or pause", where: "reviewing a session" },
  { keys: ["←", "→", "PgUp", "PgDn"], what: "Previous or next slide", where: "slides" },
];

function useLoad<T>(load: () => Promise<T>) {
  const v = useSignal<Loadable<T>>(loading);
  const run = async () => {
    v.value = loading;
    try {
      v.value = ready(await load());
    } catch (e) {
      v.value = failed(e);
    }
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- read once, when the screen comes; the screen reads again through `run` after a change
  useEffect(() => void run(), []);
  return [v, run] as const;
}

// An action of the screen that may fail: its failure shows as one line, "what: the program's
// text", where the student acted, until the next try.
function useAttempt(what: string) {
  const error = useSignal<string | null>(null);
  const attempt = async (act: () => Promise<unknown>): Promise<boolean> => {
    error.value = null;
    try {
      await act();
      return true;
    } catch (e) {
      error.value = errorText(e);
      return false;
    }
  };
  const line =
    error.value === null ? null : (
      <p class="error" role="alert">
        {what}: {error.value}
      </p>
    );
  return { attempt, line };
}

function Transcription() {
  const { transcription } = useApp();
  // The session page says the same beside its Cloud choice.
  const cloudBlocked = transcription.cloudBlocked;
  const [settings, reload] = useLoad(() => transcription.settings());
  const saving = useSignal<Provider | null>(null);
  const save = useAttempt("The setting could not be saved");

  const choose = async (p: Provider) => {
    const before = valueOf(settings.value);
    if (before === undefined || before.provider === p) return;
    saving.value = p;
    if (await save.attempt(() => transcription.setProvider(p))) settings.value = ready({ provider: p });
    saving.value = null;
  };

  const s = settings.value;
  return (
    <section class="card settings-section" aria-labelledby="transcription-title">
      <h2 id="transcription-title">Transcription</h2>
      {s.state === "loading" && <Loading>Reading the settings…</Loading>}
      {s.state === "error" && (
        <Failure text={s.error} onRetry={() => void reload()}>
          The transcription setting could not be read
        </Failure>
      )}
      {s.state === "ready" && (
        <fieldset class="choices" disabled={saving.value !== null}>
          <legend>How recordings are transcribed</legend>
          {providers.map((p) => (
            <label key={p.id} class="choice">
              <input
                type="radio"
                name="provider"
                value={p.id}
                checked={(saving.value ?? s.value.provider) === p.id}
                onChange={() => void choose(p.id)}
              />
              <span>
                <span class="choice-name">{p.name}</span>
                <span class="dim choice-about">{p.about}</span>
                {p.id !== "whisper" && cloudBlocked !== null && <span class="choice-blocked">{cloudBlocked}</span>}
              </span>
            </label>
          ))}
        </fieldset>
      )}
      {save.line}
    </section>
  );
}

function DataFolder() {
  const { library } = useApp();
  const root = library.root.value;
  return (
    <section class="card settings-section" aria-labelledby="data-title">
      <h2 id="data-title">Your data</h2>
      {root.state === "loading" && <Loading>Finding the data folder…</Loading>}
      {root.state === "error" && (
        <Failure text={root.error} onRetry={() => void library.loadRoot()}>
          The data folder could not be found
        </Failure>
      )}
      {root.state === "ready" && (
        <div class="setting-row reveal-row">
          <div>
            <p>Every course, recording, document and the search index live in one folder:</p>
            <code class="path" data-testid="settings-root">
              {root.value}
            </code>
          </div>
          <RevealButton path={root.value} folder class="secondary" />
        </div>
      )}
    </section>
  );
}

function Documents() {
  const { setup } = useApp();
  const [office, reloadOffice] = useLoad(() => setup.officeAvailable());
  const [xfa, reloadXfa] = useLoad(() => setup.xfaFlattenerAvailable());
  const download = useAttempt("The download page could not be opened");
  const o = office.value;
  const x = xfa.value;
  return (
    <section class="card settings-section" aria-labelledby="documents-title">
      <h2 id="documents-title">Documents</h2>
      <div class="setting-row" data-testid="libreoffice">
        <div>
          <p class="setting-name">LibreOffice</p>
          {o.state === "loading" && <Loading>Looking for LibreOffice…</Loading>}
          {o.state === "error" && <Failure text={o.error} onRetry={() => void reloadOffice()} />}
          {o.state === "ready" &&
            (o.value ? (
              <p class="ok">
                Installed. PowerPoint, Keynote and OpenDocument slide decks are turned into PDF slides when you add
                them.
              </p>
            ) : (
              <p class="note">
                Not found. Slide decks are kept with the session but cannot be shown as slides until LibreOffice is
                installed (free).
              </p>
            ))}
        </div>
        {o.state === "ready" && !o.value && (
          <button
            type="button"
            class="secondary"
            onClick={() => void download.attempt(() => setup.openOfficeDownload())}
          >
            Get LibreOffice
          </button>
        )}
      </div>
      {download.line}
      <div class="setting-row" data-testid="xfa">
        <div>
          <p class="setting-name">XFA form flattening</p>
          {x.state === "loading" && <Loading>Looking for the flattener…</Loading>}
          {x.state === "error" && <Failure text={x.error} onRetry={() => void reloadXfa()} />}
          {x.state === "ready" &&
            (x.value ? (
              <p class="ok">Available. PDF forms made with XFA are flattened into plain pages when you add them.</p>
            ) : (
              <p class="dim">
                Not available on this computer. PDF forms made with XFA are kept as they are and may show blank pages.
              </p>
            ))}
        </div>
      </div>
    </section>
  );
}

function Keys() {
  return (
    <section class="card settings-section" aria-labelledby="keys-title">
      <h2 id="keys-title">Keyboard shortcuts</h2>
      <table class="shortcut-table full">
        <tbody>
          {shortcutCatalogue.map((s) => (
            <tr key={s.what}>
              <th scope="row">
                {s.keys.map((k) => (
                  <kbd key={k}>{k}</kbd>
                ))}
              </th>
              <td>{s.what}</td>
              <td class="dim">{s.where}</td>
            </tr>
          ))}
        </tbody>
      </table>
      <p class="dim small-print">Single keys do nothing while you type in a text field.</p>
    </section>
  );
}

function About() {
  const { setup } = useApp();
  const [version] = useLoad(() => setup.version());
  const v = version.value;
  // Until the program answers, and where its app layer is not in the build, the front end's own
  // version stands in: both ship as one.
  const text = v.state === "ready" ? v.value : setup.builtVersion;
  return (
    <section class="card settings-section" aria-labelledby="about-title">
      <h2 id="about-title">About</h2>
      <p>
        Tessaverdin <span data-testid="app-version">{text}</span>
      </p>
    </section>
  );
}

export function Settings() {
  return (
    <main class="screen settings-screen" aria-labelledby="settings-title">
      <header class="screen-head">
        <h1 id="settings-title">Settings</h1>
      </header>
      <Transcription />
      <DataFolder />
      <Documents />
      <Connectors />
      <Keys />
      <MarkerShortcut />
      <About />
    </main>
  );
}
