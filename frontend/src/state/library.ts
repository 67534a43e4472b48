// The data root, the courses and their sessions as the sidebar and the home screen show them.
// Listing never opens a session, so it never changes the program's current session.
import { batch, signal, type Signal } from "@preact/signals";
import type { Api, AudioLength, AudioProbe, BackfillReport, Plugins, SessionMeta } from "../api";
import { modelsFolderName } from "../api/session_layout";
import { failed, loading, ready, valueOf, type Loadable } from "./loadable";
import { archivedTakes, type ArchivedTake } from "./takes";

export type CourseEntry = { name: string; sessions: Signal<Loadable<SessionMeta[]>> };

// A path inside the data root, written with the data root's own separator.
export function dataRootPath(root: string, ...parts: string[]): string {
  const sep = root.includes("\\") && !root.includes("/") ? "\\" : "/";
  return [root.replace(/[/\\]+$/, ""), ...parts].join(sep);
}

// A file of a session's folder.
export function sessionFilePath(root: string, m: Pick<SessionMeta, "course" | "session_id">, name: string): string {
  return dataRootPath(root, m.course, m.session_id, name);
}

// The folder the program looks for speech model files in.
export function modelsFolderPath(root: string): string {
  return dataRootPath(root, modelsFolderName);
}

const weekdays = ["Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"];
const months = [
  "January",
  "February",
  "March",
  "April",
  "May",
  "June",
  "July",
  "August",
  "September",
  "October",
  "November",
  "December",
];

export type WallTime = { year: number; month: number; day: number; hour: number; minute: number };

// The clock time the session was created at, as written in created_at (the local time of the
// machine that made it, with its offset): read from the text itself, so a session made at 19:19
// reads 19:19 whatever the zone of the window that shows it. Null when it reads otherwise.
export function createdWallTime(createdAt: string): WallTime | null {
  const m = createdAt.match(/^(\d{4})-(\d{2})-(\d{2})[Tt ](\d{2}):(\d{2})/);
  if (!m) return null;
  const [year, month, day, hour, minute] = m.slice(1).map(Number);
  const check = new Date(Date.UTC(year, month - 1, day));
  if (check.getUTCMonth() !== month - 1 || check.getUTCDate() !== day || hour > 23 || minute > 59) return null;
  return { year, month, day, hour, minute };
}

const two = (n: number) => String(n).padStart(2, "0");

// "19:19", the time of day a session was created at; "" when created_at does not say.
export function sessionTimeOfDay(m: Pick<SessionMeta, "created_at">): string {
  const t = createdWallTime(m.created_at);
  return t === null ? "" : `${two(t.hour)}:${two(t.minute)}`;
}

// "2026-12-15 19:19": the date with the time of day, for lists where two lectures of one day sit
// side by side.
export function sessionWhen(m: Pick<SessionMeta, "date" | "created_at">): string {
  const time = sessionTimeOfDay(m);
  return time === "" ? m.date : `${m.date} ${time}`;
}

// How a session is called everywhere in the window: its name, or else when it was created
// ("Tuesday 15 December 2026, 19:19"). The folder id is no title; it is shown only among the
// session's details.
export function sessionTitle(m: Pick<SessionMeta, "name" | "session_id" | "created_at" | "date">): string {
  if (m.name.trim() !== "") return m.name;
  const t = createdWallTime(m.created_at);
  if (t !== null) {
    const weekday = weekdays[new Date(Date.UTC(t.year, t.month - 1, t.day)).getUTCDay()];
    return `${weekday} ${t.day} ${months[t.month - 1]} ${t.year}, ${two(t.hour)}:${two(t.minute)}`;
  }
  return m.date !== "" ? m.date : m.session_id;
}

// The title of a session known only by its folder id (a search hit before the lists are in):
// the id ends in the time it was made, "%Y-%m-%d_%H%M%S".
export function titleOfSessionId(id: string): string {
  const m = id.match(/(\d{4}-\d{2}-\d{2})_(\d{2})(\d{2})(\d{2})(?:_\d+)?$/);
  if (!m) return id;
  return sessionTitle({ name: "", session_id: id, date: m[1], created_at: `${m[1]}T${m[2]}:${m[3]}:${m[4]}` });
}

type Length = { signal: Signal<Loadable<AudioLength>>; asked: boolean; gen: number };

export class Library {
  readonly root = signal<Loadable<string>>(loading);
  readonly courses = signal<Loadable<CourseEntry[]>>(loading);
  private readonly lengths = new Map<string, Length>();

  constructor(
    private readonly api: Api,
    private readonly audio: AudioProbe,
    private readonly fs: Pick<Plugins["fs"], "readDir">,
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

  // False only when the session's course has been listed and the session is not in it (a course
  // that is gone, once all courses are listed, counts as not holding it).
  holds(course: string, sessionId: string): boolean {
    const courses = this.courses.value;
    if (courses.state !== "ready") return true;
    const c = courses.value.find((x) => x.name === course);
    if (c === undefined) return false;
    const list = c.sessions.value;
    return list.state !== "ready" || list.value.some((m) => m.session_id === sessionId);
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

  // Creates a session and lists it in its course (the course too, when it is new). Throws the
  // program's text; nothing is listed then.
  async createSession(course: string, documentPaths: string[], name: string | null): Promise<SessionMeta> {
    const meta = await this.api.createSession(course, documentPaths, name);
    if (this.course(meta.course) === undefined) void this.refresh();
    else void this.refreshCourse(meta.course);
    return meta;
  }

  // Extracts the text of every session's documents that the program never kept it of, so search
  // finds them after the next index build. Throws the program's text.
  backfillSlideText(): Promise<BackfillReport> {
    return this.api.backfillSlideText();
  }

  // Deletes a session's folder and takes it out of its course's list. Throws the program's text.
  async deleteSession(course: string, sessionId: string): Promise<void> {
    await this.api.deleteSession(course, sessionId);
    this.forgetAudioLength(course, sessionId);
    void this.refreshCourse(course);
  }

  // Shows a file or folder of the data root in the file manager. Throws the program's text.
  async revealInFolder(path: string): Promise<void> {
    await this.api.revealInFolder(path);
  }

  // The takes the recorder and the import moved aside in a session's folder, oldest first. Throws
  // the program's text when the folder cannot be read, and before the data root is known.
  async archivedTakes(m: Pick<SessionMeta, "course" | "session_id">): Promise<ArchivedTake[]> {
    const root = valueOf(this.root.value);
    if (root === undefined) throw new Error("the data folder is not known yet");
    return archivedTakes(await this.fs.readDir(dataRootPath(root, m.course, m.session_id)));
  }

  // The length of an audio file of a session's folder (an earlier take); unknown when it cannot
  // be read.
  async fileAudioLength(m: Pick<SessionMeta, "course" | "session_id">, name: string): Promise<AudioLength> {
    const root = valueOf(this.root.value);
    if (root === undefined) return { kind: "unknown" };
    return this.audio.lengthOf(sessionFilePath(root, m, name)).catch((): AudioLength => ({ kind: "unknown" }));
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
