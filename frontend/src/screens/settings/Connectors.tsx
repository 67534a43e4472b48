// AI assistants on this computer and the Tessaverdin connector in each: which hosts are there,
// whether the connector is set up, and setting it up or taking it out again.
import { useSignal } from "@preact/signals";
import { useEffect } from "preact/hooks";
import type { McpHost } from "../../api";
import { Failure, Loading } from "../../components/States";
import { useApp } from "../../state/app";
import { failed, loading, ready, type Loadable } from "../../state/loadable";
import { errorText } from "../../util/format";

type RowNote = { kind: "ok" | "error"; text: string } | null;

function stateText(h: McpHost): string {
  if (h.connector_installed) return "Connected";
  if (h.installed) return "Found on this computer, not connected";
  return "Not found on this computer";
}

function HostRow({ h, onChanged }: { h: McpHost; onChanged: () => Promise<void> }) {
  const { setup } = useApp();
  const busy = useSignal(false);
  const note = useSignal<RowNote>(null);

  const act = async (install: boolean) => {
    busy.value = true;
    note.value = null;
    try {
      if (install) {
        const path = await setup.connect(h.id);
        note.value = { kind: "ok", text: `Written to ${path}. Restart ${h.name} to use it.` };
      } else {
        await setup.disconnect(h.id);
        note.value = { kind: "ok", text: `Removed. Restart ${h.name} to let it go.` };
      }
      await onChanged();
    } catch (e) {
      const text = errorText(e);
      const untouched =
        text.startsWith("invalid JSON in ") ||
        text === "mcpServers is not an object" ||
        text.startsWith("top-level value is not");
      note.value = {
        kind: "error",
        text: `${install ? "Could not connect" : "Could not disconnect"} ${h.name}: ${text}${untouched ? ". The file was left as it is; correct it in a text editor, then try again." : ""}`,
      };
    } finally {
      busy.value = false;
    }
  };

  return (
    <li class="host" data-host={h.id}>
      <div class="host-head">
        <strong class="host-name">{h.name}</strong>
        <span class={`badge host-state${h.connector_installed ? " on" : ""}`}>{stateText(h)}</span>
        <span class="host-actions">
          {h.auto_install_supported &&
            (h.connector_installed ? (
              <button type="button" class="secondary small" disabled={busy.value} onClick={() => void act(false)}>
                Disconnect
              </button>
            ) : (
              <button type="button" class="primary small" disabled={busy.value} onClick={() => void act(true)}>
                Connect
              </button>
            ))}
        </span>
      </div>
      {h.config_path !== null && (
        <p class="dim host-path" title={h.config_path}>
          {h.config_path}
        </p>
      )}
      {!h.auto_install_supported && (
        <div class="host-manual dim">
          <p>
            Tessaverdin cannot set up {h.name} by itself
            {h.setup_steps.length > 0 || h.setup_command !== null ? "; set it up by hand:" : "."}
          </p>
          {h.setup_steps.length > 0 && (
            <ol>
              {h.setup_steps.map((s, i) => (
                <li key={i}>{s}</li>
              ))}
            </ol>
          )}
          {h.setup_command !== null && <code class="setup-command">{h.setup_command}</code>}
        </div>
      )}
      {note.value !== null && (
        <p class={note.value.kind === "ok" ? "ok" : "error"} role={note.value.kind === "ok" ? "status" : "alert"}>
          {note.value.text}
        </p>
      )}
    </li>
  );
}

export function Connectors() {
  const { setup } = useApp();
  const hosts = useSignal<Loadable<McpHost[]>>(loading);

  const load = async () => {
    try {
      hosts.value = ready(await setup.aiHosts());
    } catch (e) {
      hosts.value = failed(e);
    }
  };
  // eslint-disable-next-line react-hooks/exhaustive-deps -- the apps are looked for once, when the section comes; a change or a retry looks again
  useEffect(() => void load(), []);

  const h = hosts.value;
  return (
    <section class="card settings-section" aria-labelledby="connectors-title">
      <h2 id="connectors-title">AI assistants</h2>
      <p>
        Connect an AI desktop app to your lectures. A connected assistant can <strong>read</strong> your courses,
        sessions, transcripts, slide text, highlights and notes, and search them, through Tessaverdin's reader. It can{" "}
        <strong>never change or delete</strong> anything: the reader only opens your data for reading. The app starts
        the reader itself the next time it starts.
      </p>
      {h.state === "loading" && <Loading>Looking for AI apps…</Loading>}
      {h.state === "error" && (
        <Failure text={h.error} onRetry={() => void load()}>
          The AI apps could not be looked for
        </Failure>
      )}
      {h.state === "ready" &&
        (h.value.length === 0 ? (
          <p class="state empty">No AI app that Tessaverdin knows is set up on this computer.</p>
        ) : (
          <ul class="hosts">
            {h.value.map((x) => (
              <HostRow key={x.id} h={x} onChanged={load} />
            ))}
          </ul>
        ))}
    </section>
  );
}
