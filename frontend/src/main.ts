// The first screen: where the data lives, and the courses with their sessions.
import "./style.css";
import { invoke } from "./bridge";

type SessionMeta = {
  session_id: string;
  course: string;
  date: string;
  name?: string | null;
};

function el<K extends keyof HTMLElementTagNameMap>(tag: K, cls?: string, text?: string): HTMLElementTagNameMap[K] {
  const e = document.createElement(tag);
  if (cls) e.className = cls;
  if (text !== undefined) e.textContent = text;
  return e;
}

function failure(err: unknown): string {
  return err instanceof Error ? err.message : String(err);
}

async function renderCourses(into: HTMLElement): Promise<void> {
  into.replaceChildren(el("p", "dim", "Loading courses…"));
  let courses: string[];
  try {
    courses = await invoke<string[]>("list_courses");
  } catch (err) {
    into.replaceChildren(el("p", "error", `Courses could not be listed: ${failure(err)}`));
    return;
  }
  if (courses.length === 0) {
    into.replaceChildren(el("p", "dim", "No courses yet."));
    return;
  }
  const list = el("ul", "courses");
  for (const course of courses) {
    const item = el("li", "course");
    item.append(el("h3", undefined, course));
    const sessions = el("ul", "sessions");
    item.append(sessions);
    list.append(item);
    try {
      const metas = await invoke<SessionMeta[]>("list_sessions", { course });
      if (metas.length === 0) sessions.append(el("li", "dim", "No sessions."));
      for (const m of metas) {
        const s = el("li", "session");
        s.append(el("span", "session-name", m.name && m.name.length > 0 ? m.name : m.session_id));
        s.append(el("span", "dim", m.date));
        sessions.append(s);
      }
    } catch (err) {
      sessions.append(el("li", "error", `Sessions could not be listed: ${failure(err)}`));
    }
  }
  into.replaceChildren(list);
}

async function main(): Promise<void> {
  const root = document.getElementById("root")!;
  const top = el("header", "topbar");
  top.append(el("h1", undefined, "Tessaverdin"));
  const rootLine = el("p", "data-root");
  rootLine.append(el("span", "dim", "Data folder "));
  const rootPath = el("code", undefined, "…");
  rootPath.id = "data-root";
  rootLine.append(rootPath);
  const main = el("main", "panel");
  main.append(el("h2", undefined, "Courses"));
  const courses = el("section");
  courses.id = "courses";
  main.append(courses);
  root.replaceChildren(top, rootLine, main);

  try {
    rootPath.textContent = await invoke<string>("root_dir");
    // Start-up benchmarks read this mark: the first command answered.
    performance.mark("first-answer");
  } catch (err) {
    rootPath.textContent = failure(err);
    rootPath.className = "error";
  }
  await renderCourses(courses);
  document.body.dataset.ready = "true";
}

void main();
