// The data root, the courses and their sessions as the sidebar and the home screen show them.
// Listing never opens a session, so it never changes the program's current session.
import { batch, signal, type Signal } from "@preact/signals";
import type { Api, AudioLength, AudioProbe, SessionMeta } from "../api";
import { failed, loading, ready, valueOf, type Loadable } from "./loadable";

export type CourseEntry = { name: string; sessions: Signal<Loadable<SessionMeta[]>> };

// A file of a session's folder, written with the data root's own separator.
export function sessionFilePath(root: string, m: Pick<SessionMeta, "course" | "session_id">, name: string): string {
  const sep = root.includes("\\") && !root.includes("/") ? "\\" : "/";
  return [root.replace(/[/\\]+$/, ""), m.course, m.session_id, name].join(sep);
}

export function sessionTitle(m: Pick<SessionMeta, "name" | "session_id">): string {
  return m.name.trim() !== "" ? m.name : m.session_id;
}

type Length = { signal: Signal<Loadable<AudioLength>>; asked: boolean; gen: number };

export class Library {
  readonly root = signal<Loadable<string>>(loading);
  readonly courses = signal<Loadable<CourseEntry[]>>(loading);
  private readonly lengths = new Map<string, Length>();

  constructor(
    private readonly api: Api,
    private readonly audio: AudioProbe,
  ) {}

  async loadRoot(): Promise<void> {
    try {
      this.root.value = ready(await this.api.rootDir());
    } catch (e) {
      this.root.value = failed(e);
    }
  }

  // Lists every course and then each course's sessions. A course whose sessions cannot be listed
  // shows its own error; the others still show. Entries already on screen keep their lists until
  // the new answers are in, so a refresh does not flash.
  async refresh(): Promise<void> {
    let names: string[];
    try {
      names = await this.api.listCourses();
    } catch (e) {
      this.courses.value = failed(e);
      return;
    }
    const old = new Map((valueOf(this.courses.value) ?? []).map((c) => [c.name, c]));
    const entries = names.map((name) => old.get(name) ?? { name, sessions: signal<Loadable<SessionMeta[]>>(loading) });
    this.courses.value = ready(entries);
    // All lists are asked for at once and shown together: one render instead of one per course.
    const answers = await Promise.all(entries.map((c) => this.api.listSessions(c.name).then(ready, failed)));
    batch(() => entries.forEach((c, i) => (c.sessions.value = answers[i])));
  }

  async refreshCourse(name: string): Promise<void> {
    const entry = this.course(name);
    if (entry === undefined) return this.refresh();
    await this.loadSessions(entry);
  }

  course(name: string): CourseEntry | undefined {
    return valueOf(this.courses.value)?.find((c) => c.name === name);
  }

  courseNames(): string[] {
    return (valueOf(this.courses.value) ?? []).map((c) => c.name);
  }

  find(course: string, sessionId: string): SessionMeta | undefined {
    return valueOf(this.course(course)?.sessions.value ?? loading)?.find((m) => m.session_id === sessionId);
  }

  // Takes a record the program just answered (created, opened, documents added) into its list.
  remember(meta: SessionMeta): void {
    const entry = this.course(meta.course);
    if (entry === undefined) return;
    const list = valueOf(entry.sessions.value);
    if (list === undefined) return;
    const i = list.findIndex((m) => m.session_id === meta.session_id);
    entry.sessions.value = ready(i < 0 ? [meta, ...list] : list.map((m, k) => (k === i ? meta : m)));
  }

  // The recording's length of a session, read from its WAV header only when asked for (rows in
  // view), so the list neither opens sessions nor reads every file at start.
  audioLength(m: SessionMeta): Signal<Loadable<AudioLength>> {
    return this.length(m).signal;
  }

  askAudioLength(m: SessionMeta): void {
    const l = this.length(m);
    if (l.asked) return;
    const path = this.audioPath(m);
    if (path === null) return;
    l.asked = true;
    const gen = ++l.gen;
    this.audio.lengthOf(path).then(
      (v) => {
        if (gen === l.gen) l.signal.value = ready(v);
      },
      (e) => {
        if (gen === l.gen) l.signal.value = failed(e);
      },
    );
  }

  // After a take or an import, the next look reads the header again.
  forgetAudioLength(course: string, sessionId: string): void {
    const l = this.lengths.get(`${course}/${sessionId}`);
    if (l === undefined) return;
    l.asked = false;
    l.gen++;
    l.signal.value = loading;
  }

  private length(m: SessionMeta): Length {
    const key = `${m.course}/${m.session_id}`;
    let l = this.lengths.get(key);
    if (l === undefined) {
      l = { signal: signal<Loadable<AudioLength>>(loading), asked: false, gen: 0 };
      this.lengths.set(key, l);
    }
    return l;
  }

  private audioPath(m: SessionMeta): string | null {
    const root = valueOf(this.root.value);
    return root === undefined ? null : sessionFilePath(root, m, m.audio_file);
  }

  private async loadSessions(c: CourseEntry): Promise<void> {
    try {
      c.sessions.value = ready(await this.api.listSessions(c.name));
    } catch (e) {
      c.sessions.value = failed(e);
    }
  }
}
