// Links of the program's scheme: what they name and how the window follows them.
//
//   tessaverdin://session/<course>/<session id>               the session
//   tessaverdin://session/<course>/<session id>?t=<ms>        ... with the player at that time
//   tessaverdin://session/<course>/<session id>?doc=<id>&page=<n>   ... with that slide shown
//   tessaverdin://course/<course>                             the course in the session list
//
// Names are percent-encoded like the window's own addresses; the scheme is matched in any case.
import type { Library } from "./library";
import type { Router, SessionPlace } from "./router";
import { parseHash } from "./router";
import { valueOf } from "./loadable";

export const linkScheme = "tessaverdin";

export type DeepLink =
  { kind: "session"; course: string; sessionId: string; at?: SessionPlace } | { kind: "course"; course: string };

function decode(part: string): string | null {
  try {
    return decodeURIComponent(part);
  } catch {
    return null;
  }
}

export function parseDeepLink(link: string): DeepLink | null {
  const m = link.trim().match(/^([A-Za-z][A-Za-z0-9+.-]*):(?:\/\/)?([^?#]*)(\?[^#]*)?(#.*)?$/);
  if (!m || m[1].toLowerCase() !== linkScheme) return null;
  const parts = m[2].split("/").filter((p) => p !== "");
  const [head, ...rest] = parts;
  if (head === "course" && rest.length === 1) {
    const course = decode(rest[0]);
    return course ? { kind: "course", course } : null;
  }
  if (head === "session" && rest.length === 2) {
    // The window's own address reader decodes the names and the place.
    const r = parseHash(`#/session/${rest[0]}/${rest[1]}${m[3] ?? ""}`);
    if (r.name !== "session") return null;
    return r.at
      ? { kind: "session", course: r.course, sessionId: r.sessionId, at: r.at }
      : { kind: "session", course: r.course, sessionId: r.sessionId };
  }
  return null;
}

export type LinkOutcome = { opened: true } | { opened: false; notice: string };

// Shows what a link names when the program has it; otherwise says why nothing happened. The
// lists are read again first, so a session created since the window started counts.
export async function followDeepLink(link: string, library: Library, router: Router): Promise<LinkOutcome> {
  const target = parseDeepLink(link);
  const shown = link.length > 120 ? `${link.slice(0, 117)}…` : link;
  if (target === null) return { opened: false, notice: `Ignored a link Tessaverdin cannot open: ${shown}` };
  await library.refresh();
  const courses = library.courses.value;
  if (courses.state === "error")
    return { opened: false, notice: `Could not follow the link: the courses could not be listed: ${courses.error}` };
  const course = library.course(target.course);
  if (course === undefined)
    return { opened: false, notice: `Ignored a link to the course “${target.course}”, which is not in your data.` };
  if (target.kind === "course") {
    router.go({ name: "home" });
    // The course's heading in the sidebar, once the home screen is drawn.
    requestAnimationFrame(() => {
      const id = `course-${encodeURIComponent(target.course)}`;
      const b = [...document.querySelectorAll<HTMLElement>("[aria-controls]")].find(
        (e) => e.getAttribute("aria-controls") === id,
      );
      b?.scrollIntoView?.({ block: "nearest" });
      b?.focus();
    });
    return { opened: true };
  }
  const sessions = course.sessions.value;
  if (sessions.state === "error")
    return {
      opened: false,
      notice: `Could not follow the link: the sessions of “${target.course}” could not be listed: ${sessions.error}`,
    };
  const listed = valueOf(sessions);
  if (listed === undefined || !listed.some((m) => m.session_id === target.sessionId)) {
    return {
      opened: false,
      notice: `Ignored a link to a session of “${target.course}” that is not in your data: ${target.sessionId}`,
    };
  }
  router.go({
    name: "session",
    course: target.course,
    sessionId: target.sessionId,
    ...(target.at ? { at: target.at } : {}),
  });
  return { opened: true };
}
