// A stand-in for the desktop program behind the api layer: a small in-memory data tree and
// recorder that answer the commands the screens use, with the program's record shapes and
// rejection texts. A test can make any command fail with a text, or hold its answer back to see
// the loading state.
import { readFileSync } from "node:fs";
import { join } from "node:path";
import type {
  AudioInfo,
  AudioLength,
  AudioProbe,
  Backend,
  DataFiles,
  IndexStatus,
  JsonValue,
  McpHost,
  Provider,
  RecordingState,
  SavingStopped,
  SearchHit,
  SessionMeta,
  Transport,
  WhisperModelInfo,
} from "../src/api";
import { contract } from "./contract";

// The program answers with its own version, which the front end's package carries too.
const programVersion: string = JSON.parse(
  readFileSync(join(import.meta.dirname, "..", "package.json"), "utf8"),
).version;

type Handler = (args: Record<string, unknown>) => unknown;
type Held = { resolve: (v?: unknown) => void; reject: (e: Error) => void; args: Record<string, unknown> };

// `format` is audio.wav's (48 kHz stereo unless said); `takes` the earlier takes moved aside.
export type FakeSession = {
  meta: SessionMeta;
  events: JsonValue[];
  audioMs: number;
  format?: { sample_rate: number; channels: number };
  takes?: { name: string; ms: number }[];
};

// The program's own catalogue, as its contract gives it.
export const catalogue: Omit<WhisperModelInfo, "downloaded">[] = contract.catalogue.map(
  ({ name, url, size_mb, description }) => ({ name, url, size_mb, description }),
);

let clock = Date.UTC(2024, 2, 7, 9, 0, 0);

export function makeMeta(course: string, name = "", extra: Partial<SessionMeta> = {}): SessionMeta {
  clock += 1000;
  const d = new Date(clock);
  const stamp = d.toISOString().slice(0, 19);
  const id = `${course.replace(/\s/g, "_").replace(/[^A-Za-z0-9_-]/g, "-")}_${stamp.slice(0, 10)}_${stamp.slice(11).replace(/:/g, "")}`;
  return {
    session_id: id,
    course,
    date: stamp.slice(0, 10),
    created_at: `${stamp}Z`,
    audio_file: "audio.wav",
    documents: [],
    uuid: "3f2b8c1e-0d4a-4b6e-9a1f-2c3d4e5f6a7b",
    name,
    ...extra,
  };
}

export class FakeProgram implements Transport {
  readonly root = "/home/student/Tessaverdin";
  readonly sessions: FakeSession[] = [];
  current: FakeSession | null = null;
  recorder: RecordingState = {
    is_recording: false,
    is_paused: false,
    elapsed_ms: 0,
    sample_rate: 0,
    channels: 0,
    stopped_saving: null,
  };
  take: FakeSession | null = null;
  // What the microphone records; a take continues audio.wav only when it has this format.
  mic = { sample_rate: 48000, channels: 2 };
  // Whether the recorder and the import write their lines into the session's log, as the
  // program does (off where a test looks at the window's own lines alone).
  logsTakes = false;
  private archives = 0;
  // Global shortcuts: the ones this program holds (by their text) and the ones other programs do.
  readonly grabbed = new Set<string>();
  readonly takenElsewhere = new Set<string>();
  provider: Provider = "whisper";
  libreoffice = true;
  xfa = false;
  // The search index: what the last build recorded, and the passages a search looks through
  // (null: the engine's files are not there).
  indexStatus: IndexStatus = {
    built: false,
    schema_version: 0,
    total_chunks: 0,
    transcript_chunks: 0,
    slide_chunks: 0,
    annotation_chunks: 0,
    sessions_indexed: 0,
    last_built_at: null,
  };
  indexed: SearchHit[] | null = null;
  // What the next build puts into the index.
  toIndex: SearchHit[] = [];
  hosts: McpHost[] = [
    {
      id: "claude_desktop",
      name: "Claude Desktop",
      config_path: "/home/student/.config/Claude/claude_desktop_config.json",
      installed: false,
      connector_installed: false,
      auto_install_supported: true,
      setup_steps: [],
      setup_command: null,
    },
    {
      id: "cursor",
      name: "Cursor",
      config_path: "/home/student/.cursor/mcp.json",
      installed: true,
      connector_installed: false,
      auto_install_supported: true,
      setup_steps: [],
      setup_command: null,
    },
    {
      id: "chatgpt_desktop",
      name: "ChatGPT Desktop",
      config_path: null,
      installed: false,
      connector_installed: false,
      auto_install_supported: false,
      setup_steps: [],
      setup_command: null,
    },
  ];
  // Downloaded model names; the running transcription's back end.
  readonly models = new Set<string>();
  job: Backend | null = null;
  // Files the page reads through the asset scheme, by full path.
  readonly files = new Map<string, Uint8Array | string>();
  // Whether an appended event also reaches the session's events.jsonl in `files`, as a line.
  logsOnDisk = false;
  readonly calls: { cmd: string; args: Record<string, unknown> }[] = [];
  private readonly overrides = new Map<string, Handler>();
  private readonly held = new Map<string, Held[]>();
  private readonly holding = new Set<string>();
  private readonly listeners = new Map<string, Set<(p: unknown) => void>>();

  add(course: string, name = "", extra: Partial<SessionMeta> = {}, audioMs = 0): FakeSession {
    const s = { meta: makeMeta(course, name, extra), events: [] as JsonValue[], audioMs };
    this.sessions.push(s);
    return s;
  }

  // The next answers of `cmd` reject with `text`, as the program rejects a failed command.
  fail(cmd: string, text: string): void {
    this.overrides.set(cmd, () => {
      throw new Error(text);
    });
  }

  answer(cmd: string, h: Handler): void {
    this.overrides.set(cmd, h);
  }

  restore(cmd: string): void {
    this.overrides.delete(cmd);
    this.holding.delete(cmd);
  }

  // Calls of `cmd` wait until release() (or reject()) answers them.
  hold(cmd: string): void {
    this.holding.add(cmd);
  }

  release(cmd: string): void {
    this.holding.delete(cmd);
    for (const h of this.held.get(cmd) ?? []) h.resolve();
    this.held.delete(cmd);
  }

  argsOf(cmd: string): Record<string, unknown>[] {
    return this.calls.filter((c) => c.cmd === cmd).map((c) => c.args);
  }

  emit(event: string, payload: unknown): void {
    for (const h of this.listeners.get(event) ?? []) h(payload);
  }

  listen(event: string, handler: (payload: unknown) => void) {
    let set = this.listeners.get(event);
    if (set === undefined) this.listeners.set(event, (set = new Set()));
    set.add(handler);
    return () => set.delete(handler);
  }

  // Arguments and answers cross as JSON text, as they do over the bridge.
  async invoke(cmd: string, sent: Record<string, unknown>): Promise<unknown> {
    const args = JSON.parse(JSON.stringify(sent)) as Record<string, unknown>;
    this.calls.push({ cmd, args });
    if (this.holding.has(cmd)) {
      await new Promise((resolve, reject) => {
        const list = this.held.get(cmd) ?? [];
        list.push({ resolve, reject, args });
        this.held.set(cmd, list);
      });
    }
    const h = this.overrides.get(cmd) ?? (this.commands as Record<string, Handler | undefined>)[cmd];
    if (h === undefined) throw new Error(`Command ${cmd} not found`);
    const answer = await h(args);
    return answer === undefined ? null : JSON.parse(JSON.stringify(answer));
  }

  // The student presses a combination somewhere on the desktop.
  pressKeys(shortcut: string): void {
    if (this.grabbed.has(shortcut)) this.emit("global-shortcut://pressed", { shortcut });
  }

  // Moves the running take on by `ms` of audio.
  advance(ms: number): void {
    if (this.recorder.is_recording && !this.recorder.is_paused && !this.recorder.stopped_saving)
      this.recorder.elapsed_ms += ms;
  }

  // The running take stops being saved here (the disk fills up, the microphone goes away), as the
  // recorder says it: its file keeps what it had, and Stop reports a write failure.
  stopSaving(reason: SavingStopped["reason"], text: string): void {
    if (!this.recorder.is_recording) throw new Error("no take runs");
    this.recorder = { ...this.recorder, stopped_saving: { reason, text, saved_ms: this.recorder.elapsed_ms } };
  }

  // The WAV header reader, answering from the fake tree.
  readonly audioProbe: AudioProbe = {
    lengthOf: async (path: string): Promise<AudioLength> => {
      this.calls.push({ cmd: "<wav header>", args: { path } });
      const s = this.sessions.find((x) => path === `${this.dir(x)}/audio.wav`);
      const t = this.sessions
        .flatMap((x) => (x.takes ?? []).map((k) => ({ path: `${this.dir(x)}/${k.name}`, ms: k.ms })))
        .find((k) => k.path === path);
      if (t !== undefined) return { kind: "length", ms: t.ms };
      if (s === undefined || s.audioMs === 0) return { kind: "none" };
      return { kind: "length", ms: s.audioMs };
    },
  };

  // Parts of files, answered from `files`, as the asset scheme answers a range request.
  readonly dataFiles: Required<DataFiles> = {
    range: async (path, first, last) => {
      this.calls.push({ cmd: "<range>", args: { path, first, last } });
      const f = this.files.get(path);
      if (f === undefined) throw new Error("no such file");
      const bytes = typeof f === "string" ? new TextEncoder().encode(f) : f;
      return bytes.slice(first, last + 1);
    },
    tail: async (path, n) => {
      const f = this.files.get(path);
      if (f === undefined) throw new Error("no such file");
      const bytes = typeof f === "string" ? new TextEncoder().encode(f) : f;
      const first = Math.max(0, bytes.length - n);
      this.calls.push({ cmd: "<tail>", args: { path, bytes: n } });
      return { bytes: bytes.slice(first), first, size: bytes.length };
    },
    text: async (path) => {
      this.calls.push({ cmd: "<text>", args: { path } });
      const f = this.files.get(path);
      if (f === undefined) throw new Error("no such file");
      return typeof f === "string" ? f : new TextDecoder().decode(f);
    },
    size: async (path) => {
      this.calls.push({ cmd: "<size>", args: { path } });
      const f = this.files.get(path);
      if (f === undefined) return null;
      return typeof f === "string" ? new TextEncoder().encode(f).length : f.length;
    },
  };

  // The recorder's new take moves audio.wav aside under the next free name.
  private archive(s: FakeSession): void {
    const name = `audio_20240307_1000${String(++this.archives).padStart(2, "0")}.wav`;
    (s.takes ??= []).push({ name, ms: s.audioMs });
    s.audioMs = 0;
  }

  dir(s: FakeSession): string {
    return `${this.root}/${s.meta.course}/${s.meta.session_id}`;
  }

  private find(course: unknown, id: unknown): FakeSession | undefined {
    return this.sessions.find((s) => s.meta.course === course && s.meta.session_id === id);
  }

  private need(): FakeSession {
    if (this.current === null) throw new Error("no active session");
    return this.current;
  }

  private audioInfo(s: FakeSession): AudioInfo {
    return s.audioMs > 0
      ? {
          exists: true,
          duration_ms: s.audioMs,
          sample_rate: s.format?.sample_rate ?? 48000,
          channels: s.format?.channels ?? 2,
        }
      : { exists: false, duration_ms: 0, sample_rate: 0, channels: 0 };
  }

  private readonly commands: Record<string, Handler> = {
    root_dir: () => this.root,
    list_courses: () => [...new Set(this.sessions.map((s) => s.meta.course))].sort(),
    list_sessions: ({ course }) =>
      this.sessions
        .filter((s) => s.meta.course === course)
        .map((s) => s.meta)
        .sort((a, b) => b.created_at.localeCompare(a.created_at)),
    current_session: () => (this.current ? this.dir(this.current) : null),
    create_session: ({ course, documentPaths, name }) => {
      const c = String(course).trim();
      if (c === "") throw new Error("course is empty");
      const docs = (documentPaths as string[]).map((p, i) => ({
        id: `doc_${i}`,
        title: p
          .split("/")
          .pop()!
          .replace(/\.[^.]*$/, ""),
        original_filename: p.split("/").pop()!,
        pdf_filename: p.split("/").pop()!,
        kind: "pdf" as const,
        viewable: true,
        error: null,
      }));
      const s = this.add(c, typeof name === "string" ? name.trim() : "", { documents: docs });
      this.current = s;
      return s.meta;
    },
    open_session: ({ course, sessionId }) => {
      const s = this.find(course, sessionId);
      if (s === undefined) throw new Error(`session not found: ${this.root}/${course}/${sessionId}`);
      this.current = s;
      if (!this.recorder.is_recording) this.recorder = { ...this.recorder, elapsed_ms: 0, sample_rate: 0, channels: 0 };
      return s.meta;
    },
    delete_session: ({ course, sessionId }) => {
      const s = this.find(course, sessionId);
      if (s === undefined) throw new Error(`session not found: ${this.root}/${course}/${sessionId}`);
      this.sessions.splice(this.sessions.indexOf(s), 1);
      if (this.current === s) this.current = null;
      return null;
    },
    read_events: () => [...this.need().events],
    append_event: ({ event }) => {
      const s = this.need();
      s.events.push(event as JsonValue);
      if (this.logsOnDisk) {
        const path = `${this.dir(s)}/events.jsonl`;
        const old = this.files.get(path) ?? "";
        this.files.set(
          path,
          (typeof old === "string" ? old : new TextDecoder().decode(old)) + JSON.stringify(event) + "\n",
        );
      }
      return null;
    },
    audio_info: () => this.audioInfo(this.need()),
    recording_state: () => this.recorder,
    current_time_ms: () => this.recorder.elapsed_ms,
    start_recording: ({ fresh }) => {
      if (this.current === null) throw new Error("no active session — create one first");
      if (this.recorder.is_recording) throw new Error("already recording");
      const s = this.current;
      const f = s.format ?? { sample_rate: 48000, channels: 2 };
      const append =
        !fresh && s.audioMs > 0 && f.sample_rate === this.mic.sample_rate && f.channels === this.mic.channels;
      if (!append && s.audioMs > 0) this.archive(s);
      if (this.logsTakes)
        s.events.push(
          append
            ? { t: "recording_resume", timestamp_ms: s.audioMs }
            : {
                t: "recording_start",
                timestamp_ms: 0,
                sample_rate: this.mic.sample_rate,
                channels: this.mic.channels,
                sample_format: "F32",
              },
        );
      s.format = { ...this.mic };
      this.take = s;
      this.recorder = {
        is_recording: true,
        is_paused: false,
        elapsed_ms: append ? s.audioMs : 0,
        ...this.mic,
        stopped_saving: null,
      };
      return this.recorder;
    },
    pause_recording: () => {
      this.need();
      if (!this.recorder.is_recording) throw new Error("not recording");
      if (this.recorder.is_paused) throw new Error("already paused");
      this.recorder = { ...this.recorder, is_paused: true };
      return this.recorder;
    },
    resume_recording: () => {
      this.need();
      if (!this.recorder.is_recording) throw new Error("not recording");
      if (!this.recorder.is_paused) throw new Error("not paused");
      this.recorder = { ...this.recorder, is_paused: false };
      return this.recorder;
    },
    stop_recording: () => {
      this.need();
      if (!this.recorder.is_recording) throw new Error("not recording");
      const unsaved = this.recorder.stopped_saving;
      this.recorder = { ...this.recorder, is_recording: false, is_paused: false, stopped_saving: null };
      if (this.take && this.logsTakes)
        this.take.events.push({ t: "recording_stop", timestamp_ms: this.recorder.elapsed_ms });
      if (this.take) this.take.audioMs = unsaved ? unsaved.saved_ms : this.recorder.elapsed_ms;
      this.take = null;
      if (unsaved && unsaved.reason !== "device_gone") throw new Error(unsaved.text);
      return this.recorder;
    },
    import_audio: ({ sourcePath }) => {
      const s = this.need();
      if (this.recorder.is_recording) throw new Error("Stop recording before uploading audio.");
      const archived = s.audioMs > 0 ? "audio_20240307_090000.wav" : null;
      if (archived !== null) (s.takes ??= []).push({ name: archived, ms: s.audioMs });
      s.audioMs = 600000;
      s.format = { sample_rate: 44100, channels: 1 };
      if (this.logsTakes)
        s.events.push({
          t: "audio_import",
          timestamp_ms: 0,
          source: String(sourcePath).split("/").pop() ?? "",
          duration_ms: 600000,
          archived_previous: archived,
        });
      return { duration_ms: 600000, sample_rate: 44100, archived_previous: archived };
    },
    "plugin:dialog|open": () => null,
    "plugin:fs|read_dir": ({ path }) => {
      const s = this.sessions.find((x) => this.dir(x) === path);
      if (s === undefined) throw new Error("No such file or directory (os error 2)");
      const names = [
        "events.jsonl",
        "session.json",
        ...(s.audioMs > 0 ? ["audio.wav"] : []),
        ...(s.takes ?? []).map((t) => t.name),
      ].sort();
      return names.map((name) => ({ name, isDirectory: false, isFile: true, isSymlink: false }));
    },
    // The fs plug-in's text reads, answered from `files`.
    "plugin:fs|read_text_file": ({ path }) => {
      const f = this.files.get(String(path));
      if (f === undefined) throw new Error("No such file or directory (os error 2)");
      return typeof f === "string" ? f : new TextDecoder().decode(f);
    },
    add_documents: ({ documentPaths }) => {
      const s = this.need();
      const start = s.meta.documents.length;
      const docs = (documentPaths as string[]).map((p, i) => {
        const file = p.split("/").pop()!;
        const deck = /\.(pptx|ppt|odp|key)$/i.test(file);
        const pdf = deck ? file.replace(/\.[^.]*$/, ".pdf") : file;
        const error =
          deck && !this.libreoffice
            ? "LibreOffice not found. Install from https://www.libreoffice.org/download/ (free) to convert PowerPoint/Keynote/ODP slides to PDF, or export to PDF first and re-upload."
            : null;
        return {
          id: `doc_${start + i}`,
          title: file.replace(/\.[^.]*$/, ""),
          original_filename: file,
          pdf_filename: error ? "" : pdf,
          kind: (deck ? file.split(".").pop()!.toLowerCase() : "pdf") as "pdf",
          viewable: error === null,
          error,
        };
      });
      s.meta = { ...s.meta, documents: [...s.meta.documents, ...docs] };
      return s.meta;
    },
    "plugin:global-shortcut|register": ({ shortcuts }) => {
      for (const k of shortcuts as string[]) {
        if (!/^(?:[A-Za-z]+\+)+[A-Za-z0-9]$/.test(k)) {
          throw new Error("invalid args `shortcuts` for command `register`: invalid shortcut: unknown key name");
        }
        if (this.grabbed.has(k)) throw new Error("the shortcut is already registered");
        if (this.takenElsewhere.has(k)) throw new Error("the shortcut is already taken by another program");
      }
      for (const k of shortcuts as string[]) this.grabbed.add(k);
      return null;
    },
    "plugin:global-shortcut|unregister": ({ shortcuts }) => {
      for (const k of shortcuts as string[]) this.grabbed.delete(k);
      return null;
    },
    "plugin:app|version": () => programVersion,
    "plugin:deep-link|get_current": () => null,
    get_transcription_settings: () => ({ provider: this.provider }),
    set_transcription_provider: ({ provider }) => {
      this.provider = provider as Provider;
      return null;
    },
    reveal_in_folder: ({ path }) => {
      if (!String(path).startsWith(this.root)) throw new Error("path is outside Tessaverdin root");
      return null;
    },
    open_external_url: ({ url }) => {
      if (url !== "https://www.libreoffice.org/download/") throw new Error(`URL not in allow-list: ${url}`);
      return null;
    },
    libreoffice_available: () => this.libreoffice,
    xfa_flattener_available: () => this.xfa,
    detect_mcp_hosts: () => this.hosts,
    install_mcp_connector: ({ hostId }) => {
      const h = this.hosts.find((x) => x.id === hostId);
      if (h === undefined || !h.auto_install_supported)
        throw new Error(`${h?.name ?? "(unknown)"} doesn't expose a writable MCP config; see docs for manual setup.`);
      h.connector_installed = true;
      h.installed = true;
      return h.config_path;
    },
    uninstall_mcp_connector: ({ hostId }) => {
      const h = this.hosts.find((x) => x.id === hostId);
      if (h !== undefined && h.auto_install_supported) h.connector_installed = false;
      return null;
    },
    search_index_status: () => this.indexStatus,
    build_search_index: () => {
      const total = this.sessions.length;
      this.emit("index-build-progress", { done: 0, label: "starting", total });
      this.sessions.forEach((x, i) =>
        this.emit("index-build-progress", { done: i + 1, label: x.meta.session_id, total }),
      );
      this.emit("index-build-progress", { done: total, label: "done", total });
      this.indexed = [...this.toIndex];
      const count = (k: string[]) => this.indexed!.filter((h) => k.includes(h.source)).length;
      this.indexStatus = {
        built: true,
        schema_version: 2,
        total_chunks: this.indexed.length,
        transcript_chunks: count(["transcript"]),
        slide_chunks: count(["slide"]),
        annotation_chunks: count(["highlight", "note"]),
        sessions_indexed: new Set(this.sessions.map((x) => x.meta.session_id)).size,
        last_built_at: "2024-03-07 12:00:00",
      };
      return this.indexStatus;
    },
    // Any word of the query (operators and field clauses aside) in any letter case; a
    // session_id:"..." clause keeps that session only.
    search_hybrid: ({ query, course, topK, include }) => {
      const q = String(query).trim();
      if (q === "") return [];
      if (this.indexed === null) throw new Error("index not built — open Models… and click Build search index");
      const session = q.match(/session_id:"([^"]*)"/)?.[1];
      const words = q
        .replace(/[a-z_]+:"[^"]*"/g, " ")
        .split(/[^\p{L}\p{N}]+/u)
        .filter((w) => w !== "" && !["AND", "OR", "NOT"].includes(w))
        .map((w) => w.toLowerCase());
      const k = Math.min(Math.max(typeof topK === "number" ? topK : 20, 1), 200);
      return this.indexed
        .filter((h) => (course === null || h.course === course) && (session === undefined || h.session_id === session))
        .filter((h) => include === null || (include as string[]).includes(h.source))
        .filter((h) =>
          h.text
            .toLowerCase()
            .split(/[^\p{L}\p{N}]+/u)
            .some((w) => words.includes(w)),
        )
        .slice(0, k);
    },
    list_whisper_models: () => catalogue.map((m) => ({ ...m, downloaded: this.models.has(m.name) })),
    any_whisper_model_present: () => catalogue.some((m) => this.models.has(m.name)),
    download_whisper_model: ({ modelName }) => {
      const m = catalogue.find((c) => c.name === modelName);
      if (m === undefined)
        throw new Error(`unknown model ${String(modelName)} — pick one of: ${catalogue.map((c) => c.name).join(", ")}`);
      this.models.add(m.name);
      return `${this.root}/.models/${m.name}`;
    },
    delete_whisper_model: ({ modelName }) => {
      if (!catalogue.some((c) => c.name === modelName)) throw new Error("unknown model");
      this.models.delete(String(modelName));
      return null;
    },
    start_transcription: ({ backend }) => {
      this.need();
      if (this.job !== null) throw new Error("transcription already running; stop it first");
      if (backend === "whisper" && this.models.size === 0) {
        throw new Error("No Whisper model found. Open Models… and download one (ggml-base.en.bin recommended).");
      }
      this.job = backend as Backend;
      return null;
    },
    stop_transcription: () => {
      this.job = null;
      return null;
    },
    transcription_state: () => this.job,
    clerk_token_response: () => null,
    export_json: () => {
      const s = this.need();
      const path = `${this.dir(s)}/export.json`;
      this.files.set(path, JSON.stringify({ events: s.events, session: s.meta }, null, 2));
      return path;
    },
    export_markdown: () => {
      const s = this.need();
      const path = `${this.dir(s)}/export.md`;
      this.files.set(path, `# ${s.meta.course} — ${s.meta.date}\n\n`);
      return path;
    },
  };
}
