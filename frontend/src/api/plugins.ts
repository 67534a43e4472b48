// The platform plug-in commands that the program grants the page ("plugin:<name>|<command>"),
// typed once: each wrapper names the arguments the program decodes (camelCase keys; an unknown
// key inside an options object is refused) and the answer it gives. A refused call rejects with
// an Error whose message is the program's text.
import { invoke as bridgeInvoke, listen as bridgeListen } from "../bridge";

// What the wrappers need of the program; the window's bridge by default, a fake in tests.
export interface PluginTransport {
  invoke(cmd: string, args: Record<string, unknown>): Promise<unknown>;
  listen(event: string, handler: (payload: unknown) => void): () => void;
}

// ---- dialog --------------------------------------------------------------------------------
// One dialog at a time per window: a second call while one is open is refused with
// "a dialog is already open in this window". Cancelling answers null.

export type DialogFilter = {
  name: string;
  // Without the dot ("pdf"; a leading dot is dropped); "*" for every file. Matched in any case.
  extensions: string[];
};

export type OpenDialogOptions = {
  title?: string;
  // A folder to start in, or a file whose folder is the start and which is preselected.
  defaultPath?: string;
  filters?: DialogFilter[];
  directory?: boolean; // pick folders instead of files
  multiple?: boolean; // the answer is then a list
};

export type SaveDialogOptions = {
  title?: string;
  // A folder to start in, or a file path whose name is proposed.
  defaultPath?: string;
  filters?: DialogFilter[];
};

export type MessageKind = "info" | "warning" | "error";

export function createPlugins(t: PluginTransport) {
  const call = <T>(cmd: string, args: Record<string, unknown> = {}) => t.invoke(cmd, args) as Promise<T>;
  return {
    dialog: {
      // The chosen path, or null.
      open: (options: OpenDialogOptions & { multiple?: false } = {}) =>
        call<string | null>("plugin:dialog|open", { options }),
      // The chosen paths (at least one), or null.
      openMany: (options: Omit<OpenDialogOptions, "multiple"> = {}) =>
        call<string[] | null>("plugin:dialog|open", { options: { ...options, multiple: true } }),
      // The path to write to (the user has confirmed replacing an existing file), or null.
      save: (options: SaveDialogOptions = {}) => call<string | null>("plugin:dialog|save", { options }),
      // Answers null once the user has closed the message.
      message: (message: string, opts: { title?: string; kind?: MessageKind } = {}) =>
        call<null>("plugin:dialog|message", { message, ...opts }),
    },
  };
}

export type Plugins = ReturnType<typeof createPlugins>;

// The wrappers over the window's bridge.
export const plugins: Plugins = createPlugins({
  invoke: (cmd, args) => bridgeInvoke(cmd, args),
  listen: (event, handler) => bridgeListen(event, handler),
});
