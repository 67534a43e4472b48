// The tiny hash router: "#/", "#/session/<course>/<session id>", "#/search", "#/settings",
// "#/models". Names are percent-encoded, so any course or session id survives the address.
// A session address may name a place in it: "?t=<ms>" (a position on the recording) or
// "?doc=<document id>&page=<1-based page>" (a slide).
import { signal } from "@preact/signals";

export type SessionPlace = { kind: "time"; ms: number } | { kind: "page"; doc: string; page: number };

export type Route =
  | { name: "home" }
  | { name: "session"; course: string; sessionId: string; at?: SessionPlace }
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

// Whole non-negative integers only: "1e3", "-5" or "2.5" name no place.
function count(v: string | null): number | null {
  if (v === null || !/^\d{1,15}$/.test(v)) return null;
  return Number(v);
}

function parsePlace(query: string): SessionPlace | null {
  const q = new URLSearchParams(query);
  const ms = count(q.get("t"));
  if (ms !== null) return { kind: "time", ms };
  const doc = q.get("doc");
  const page = count(q.get("page"));
  if (doc && page !== null && page >= 1) return { kind: "page", doc, page };
  return null;
}

function placeQuery(at: SessionPlace): string {
  if (at.kind === "time") return `?t=${at.ms}`;
  return `?doc=${encodeURIComponent(at.doc)}&page=${at.page}`;
}

export function parseHash(hash: string): Route {
  const whole = hash.replace(/^#/, "");
  const q = whole.indexOf("?");
  const path = q < 0 ? whole : whole.slice(0, q);
  const parts = path.split("/").filter((p, i) => i > 0 || p !== "");
  if (parts.length === 0 || (parts.length === 1 && parts[0] === "")) return { name: "home" };
  const [head, ...rest] = parts;
  if (rest.length === 0 && (head === "search" || head === "settings" || head === "models")) return { name: head };
  if (head === "session" && rest.length === 2) {
    const course = decode(rest[0]);
    const sessionId = decode(rest[1]);
    if (course && sessionId) {
      const at = q < 0 ? null : parsePlace(whole.slice(q + 1));
      return at ? { name: "session", course, sessionId, at } : { name: "session", course, sessionId };
    }
  }
  return { name: "unknown", hash };
}

export function routeHash(r: Route): string {
  switch (r.name) {
    case "home":
      return "#/";
    case "session":
      return `#/session/${encodeURIComponent(r.course)}/${encodeURIComponent(r.sessionId)}${r.at ? placeQuery(r.at) : ""}`;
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
