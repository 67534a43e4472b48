// The tiny hash router: "#/", "#/session/<course>/<session id>", "#/search", "#/settings",
// "#/models". Names are percent-encoded, so any course or session id survives the address.
import { signal } from "@preact/signals";

export type Route =
  | { name: "home" }
  | { name: "session"; course: string; sessionId: string }
  | { name: "search" }
  | { name: "settings" }
  | { name: "models" }
  | { name: "unknown"; hash: string };

function decode(part: string): string | null {
  try {
    return decodeURIComponent(part);
  } catch {
    return null;
  }
}

export function parseHash(hash: string): Route {
  const path = hash.replace(/^#/, "");
  const parts = path.split("/").filter((p, i) => i > 0 || p !== "");
  if (parts.length === 0 || (parts.length === 1 && parts[0] === "")) return { name: "home" };
  const [head, ...rest] = parts;
  if (rest.length === 0 && (head === "search" || head === "settings" || head === "models")) return { name: head };
  if (head === "session" && rest.length === 2) {
    const course = decode(rest[0]);
    const sessionId = decode(rest[1]);
    if (course && sessionId) return { name: "session", course, sessionId };
  }
  return { name: "unknown", hash };
}

export function routeHash(r: Route): string {
  switch (r.name) {
    case "home":
      return "#/";
    case "session":
      return `#/session/${encodeURIComponent(r.course)}/${encodeURIComponent(r.sessionId)}`;
    case "unknown":
      return r.hash;
    default:
      return `#/${r.name}`;
  }
}

export class Router {
  readonly route = signal<Route>({ name: "home" });

  constructor(private readonly win: Window) {
    this.route.value = parseHash(win.location.hash);
    win.addEventListener("hashchange", () => {
      this.route.value = parseHash(win.location.hash);
    });
  }

  go(r: Route): void {
    const hash = routeHash(r);
    if (this.win.location.hash === hash) this.route.value = parseHash(hash);
    else this.win.location.hash = hash;
  }
}
