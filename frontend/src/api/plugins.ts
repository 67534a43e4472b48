// The platform plug-in commands that the program grants the page ("plugin:<name>|<command>"),
// typed once: each wrapper names the arguments the program decodes (camelCase keys; an unknown
// key inside an options object is refused) and the answer it gives. A refused call rejects with
// an Error whose message is the program's text.
import type { Transport } from "./transport";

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

// ---- fs ------------------------------------------------------------------------------------
// Only paths inside the file-system scope (the data root, ~/Tessaverdin, and below) are touched;
// a path is resolved first (links and ".." followed), so neither leads out:
// "the path is outside the file-system scope". A path is absolute, or relative to `baseDir`.
// Reads take regular files only ("not a regular file"; a FIFO is never waited on) of at most
// 32 MiB; one write carries at most 8 MiB (a call carries at most 16 MiB of arguments), and an
// appended file may grow to 32 MiB. Bytes travel as base64 text; the wrappers below take and
// give Uint8Array.

// The base folders a path may start from (also for path.resolveDirectory).
export type BaseDirectory =
  | "appcache"
  | "appconfig"
  | "appdata"
  | "applocaldata"
  | "applog"
  | "audio"
  | "cache"
  | "config"
  | "data"
  | "desktop"
  | "document"
  | "download"
  | "exe"
  | "font"
  | "home"
  | "localdata"
  | "log"
  | "picture"
  | "public"
  | "resource"
  | "runtime"
  | "temp"
  | "template"
  | "video";

export type FsOptions = { baseDir?: BaseDirectory };
export type MkdirOptions = FsOptions & { recursive?: boolean };
export type WriteFileOptions = FsOptions & {
  append?: boolean; // keep the content and add to it
  create?: boolean; // create a missing file (default true)
  createNew?: boolean; // refuse an existing file
};
// An open file: writes go straight to the file and are synced; a file whose name is a link is
// refused. At most 64 open files and line readers: opening more closes the least recently used.
export type OpenOptions = FsOptions & {
  read?: boolean;
  write?: boolean;
  append?: boolean;
  truncate?: boolean;
  create?: boolean;
  createNew?: boolean;
};

export type DirEntry = {
  name: string;
  isDirectory: boolean;
  isFile: boolean;
  isSymlink: boolean; // a link is neither file nor directory here
};

// One batch of a line reader: lines without their "\n" (or "\r\n"); done after the last one.
// A line over 1 MiB is refused.
type LineBatch = { lines: string[]; done: boolean };

function toBase64(bytes: Uint8Array): string {
  let s = "";
  for (let i = 0; i < bytes.length; i += 0x8000) s += String.fromCharCode(...bytes.subarray(i, i + 0x8000));
  return btoa(s);
}

function fromBase64(text: string): Uint8Array {
  const s = atob(text);
  const out = new Uint8Array(s.length);
  for (let i = 0; i < s.length; i++) out[i] = s.charCodeAt(i);
  return out;
}

// ---- window --------------------------------------------------------------------------------
// Sizes and positions are physical pixels. Every query takes the window's label ("main", the
// calling window, by default): "window not found" for another.

export type PhysicalSize = { width: number; height: number };
export type PhysicalPosition = { x: number; y: number };
export type WindowFlag =
  | "focused"
  | "visible"
  | "maximized"
  | "minimized"
  | "fullscreen"
  | "resizable"
  | "decorated"
  | "always_on_top"
  | "closable"
  | "maximizable"
  | "minimizable"
  | "enabled";

export type Monitor = {
  name: string | null;
  size: PhysicalSize;
  position: PhysicalPosition;
  workArea: { position: PhysicalPosition; size: PhysicalSize };
  scaleFactor: number;
};

// ---- global shortcuts ----------------------------------------------------------------------
// "CommandOrControl+Shift+M": modifiers (Control/Ctrl, Shift, Alt/Option, Super/Meta/Command,
// CommandOrControl) then one key (a letter or digit, F1-F24, Space, Enter, Tab, Escape,
// arrows, PageUp ..., "KeyM"/"Digit5", punctuation). Grabbed system-wide on X11; a combination
// another program holds is refused ("the shortcut is already taken by another program"), and
// on Wayland every registration is refused. A registration is all or nothing.
export const globalShortcutEvent = "global-shortcut://pressed";
export type GlobalShortcutPressed = { shortcut: string }; // the text it was registered with

// ---- deep links ----------------------------------------------------------------------------
// Links of the program's scheme ("tessaverdin:") of later launches arrive as this event.
export const deepLinkEvent = "deep-link://new-url";

export function createPlugins(t: Transport) {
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

    fs: {
      exists: (path: string, options?: FsOptions) => call<boolean>("plugin:fs|exists", { path, options }),
      mkdir: (path: string, options?: MkdirOptions) => call<null>("plugin:fs|mkdir", { path, options }),
      // Sorted by name. At most 100,000 entries.
      readDir: (path: string, options?: FsOptions) => call<DirEntry[]>("plugin:fs|read_dir", { path, options }),
      readFile: async (path: string, options?: FsOptions) =>
        fromBase64(await call<string>("plugin:fs|read_file", { path, options })),
      // Bytes that are not UTF-8 come back as U+FFFD.
      readTextFile: (path: string, options?: FsOptions) => call<string>("plugin:fs|read_text_file", { path, options }),
      // The lines of a text file, read a batch at a time.
      readTextFileLines: async function* (path: string, options?: FsOptions): AsyncGenerator<string> {
        const rid = await call<number>("plugin:fs|read_text_file_lines", { path, options });
        for (;;) {
          const batch = await call<LineBatch>("plugin:fs|read_text_file_lines_next", { rid });
          yield* batch.lines;
          if (batch.done) return;
        }
      },
      // Replaces the whole file (the old content or the new one, never a mix).
      writeFile: (path: string, data: Uint8Array, options?: WriteFileOptions) =>
        call<null>("plugin:fs|write_file", { path, data: toBase64(data), options }),
      writeTextFile: (path: string, text: string, options?: WriteFileOptions) =>
        call<null>("plugin:fs|write_file", { path, data: toBase64(new TextEncoder().encode(text)), options }),
      // The id of an open file; without options it is opened for reading.
      open: (path: string, options?: OpenOptions) => call<number>("plugin:fs|open", { path, options }),
      // Writes all of `data`; answers the number of bytes written.
      write: (rid: number, data: Uint8Array) => call<number>("plugin:fs|write", { rid, data: toBase64(data) }),
    },

    opener: {
      // Only "https:", "http:", "mailto:" and "tel:" addresses.
      openUrl: (url: string) => call<null>("plugin:opener|open_url", { url }),
      // Shows a file or folder of the data root selected in its folder.
      revealItemInDir: (path: string) => call<null>("plugin:opener|reveal_item_in_dir", { path }),
    },

    deepLink: {
      // The links this launch was given, or null.
      getCurrent: () => call<string[] | null>("plugin:deep-link|get_current"),
      onOpenUrl: (handler: (links: string[]) => void) => t.listen(deepLinkEvent, (p) => handler(p as string[])),
    },

    process: {
      // Ends the program as closing its window does; the promise never settles.
      exit: (code = 0) => call<never>("plugin:process|exit", { code }),
      // Starts the program anew with the same arguments; rejects only when it cannot.
      restart: () => call<never>("plugin:process|restart"),
    },

    globalShortcut: {
      register: (shortcuts: string[]) => call<null>("plugin:global-shortcut|register", { shortcuts }),
      unregister: (shortcuts: string[]) => call<null>("plugin:global-shortcut|unregister", { shortcuts }),
      unregisterAll: () => call<null>("plugin:global-shortcut|unregister_all"),
      onPressed: (handler: (e: GlobalShortcutPressed) => void) =>
        t.listen(globalShortcutEvent, (p) => handler(p as GlobalShortcutPressed)),
    },

    // Pure path arithmetic (nothing on disk is looked at); resolve starts from the program's
    // working folder. dirname/basename/extname refuse a path without that part.
    path: {
      normalize: (path: string) => call<string>("plugin:path|normalize", { path }),
      join: (...paths: string[]) => call<string>("plugin:path|join", { paths }),
      resolve: (...paths: string[]) => call<string>("plugin:path|resolve", { paths }),
      dirname: (path: string) => call<string>("plugin:path|dirname", { path }),
      // Without `ext` at its end when given (".pdf").
      basename: (path: string, ext?: string) => call<string>("plugin:path|basename", { path, ext }),
      // Without the dot: "pdf".
      extname: (path: string) => call<string>("plugin:path|extname", { path }),
      isAbsolute: (path: string) => call<boolean>("plugin:path|is_absolute", { path }),
      // "this system has no such folder" where there is none (say, no Videos folder set up).
      resolveDirectory: (directory: BaseDirectory, path?: string) =>
        call<string>("plugin:path|resolve_directory", { directory, path }),
    },

    app: {
      name: () => call<string>("plugin:app|name"),
      version: () => call<string>("plugin:app|version"),
      identifier: () => call<string>("plugin:app|identifier"),
      // The webview engine's version (WebKitGTK), "2.50.1".
      engineVersion: () => call<string>("plugin:app|tessaverdin_version"),
      // null: not installed from a package.
      bundleType: () => call<string | null>("plugin:app|bundle_type"),
      supportsMultipleWindows: () => call<false>("plugin:app|supports_multiple_windows"),
      // Application-level events exist on mobile systems only: a listener here never fires.
      registerListener: (event: string) => call<number>("plugin:app|register_listener", { event }),
      removeListener: (event: string, id: number) => call<null>("plugin:app|remove_listener", { event, id }),
    },

    window: {
      title: (label?: string) => call<string>("plugin:window|title", { label }),
      // One of the yes/no queries.
      is: (what: WindowFlag, label?: string) => call<boolean>(`plugin:window|is_${what}`, { label }),
      innerSize: (label?: string) => call<PhysicalSize>("plugin:window|inner_size", { label }),
      outerSize: (label?: string) => call<PhysicalSize>("plugin:window|outer_size", { label }),
      innerPosition: (label?: string) => call<PhysicalPosition>("plugin:window|inner_position", { label }),
      outerPosition: (label?: string) => call<PhysicalPosition>("plugin:window|outer_position", { label }),
      scaleFactor: (label?: string) => call<number>("plugin:window|scale_factor", { label }),
      theme: (label?: string) => call<"light" | "dark" | null>("plugin:window|theme", { label }),
      currentMonitor: (label?: string) => call<Monitor | null>("plugin:window|current_monitor", { label }),
      primaryMonitor: (label?: string) => call<Monitor | null>("plugin:window|primary_monitor", { label }),
      availableMonitors: (label?: string) => call<Monitor[]>("plugin:window|available_monitors", { label }),
      monitorFromPoint: (x: number, y: number) => call<Monitor | null>("plugin:window|monitor_from_point", { x, y }),
      cursorPosition: () => call<PhysicalPosition | null>("plugin:window|cursor_position"),
      toggleMaximize: (label?: string) => call<null>("plugin:window|internal_toggle_maximize", { label }),
      allWindows: () => call<string[]>("plugin:window|get_all_windows"),
      // Android's activity and iOS's scene: always null on this desktop.
      activityName: () => call<null>("plugin:window|activity_name"),
      sceneIdentifier: () => call<null>("plugin:window|scene_identifier"),
    },

    // Events of the page's own, delivered to the page through the bridge's event channel (the
    // bridge client's listen() receives every event; these only keep registrations in step).
    // Names hold letters, digits, "-", "/", ":" and "_".
    event: {
      // An id for unlisten.
      listen: (event: string) => call<number>("plugin:event|listen", { event }),
      unlisten: (event: string, eventId: number) => call<null>("plugin:event|unlisten", { event, eventId }),
      emit: (event: string, payload?: unknown) => call<null>("plugin:event|emit", { event, payload }),
      emitTo: (target: string, event: string, payload?: unknown) =>
        call<null>("plugin:event|emit_to", { target, event, payload }),
    },
  };
}

export type Plugins = ReturnType<typeof createPlugins>;
