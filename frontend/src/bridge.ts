// The front end's side of the command bridge (only src/api/ uses it). Calls and answers travel as
// window messages between this page and the bridge script that the program runs in its own script
// world; only messages that this very window posted, from the page's own origin, are taken.

export type EventHandler<T> = (payload: T) => void;

type Pending = { resolve: (value: unknown) => void; reject: (reason: Error) => void };

const pending = new Map<number, Pending>();
const handlers = new Map<string, Set<EventHandler<unknown>>>();
let nextId = 1;

function fromBridge(e: MessageEvent): boolean {
  return e.source === window && e.origin === window.location.origin;
}

window.addEventListener("message", (e: MessageEvent) => {
  if (!fromBridge(e)) return;
  const d = e.data as Record<string, unknown> | null;
  if (d === null || typeof d !== "object") return;
  if (d.__tv === "reply" && typeof d.id === "number") {
    const p = pending.get(d.id);
    if (p === undefined) return;
    pending.delete(d.id);
    // A large answer comes as the program's text ({"ok": ...} or {"err": ...}), parsed here.
    let reply: Record<string, unknown> = d;
    if (typeof d.text === "string") {
      try {
        reply = JSON.parse(d.text) as Record<string, unknown>;
      } catch {
        p.reject(new Error("the program's answer could not be read"));
        return;
      }
    }
    if ("err" in reply) p.reject(new Error(String(reply.err)));
    else p.resolve(reply.ok);
  } else if (d.__tv === "event" && typeof d.event === "string") {
    for (const h of handlers.get(d.event) ?? []) {
      try {
        h(d.payload);
      } catch (err) {
        console.error(err);
      }
    }
  }
});

// Runs a command of the program (or a granted plug-in command, "plugin:<name>|<command>").
// Rejects with the program's rejection text as the error message.
export function invoke<T = unknown>(cmd: string, args: Record<string, unknown> = {}): Promise<T> {
  const id = nextId++;
  return new Promise<T>((resolve, reject) => {
    pending.set(id, { resolve: resolve as (v: unknown) => void, reject });
    window.postMessage({ __tv: "call", id, cmd, args }, window.location.origin);
  });
}

// Calls `handler` with the payload of every event of that name; returns the function that
// stops listening.
export function listen<T = unknown>(event: string, handler: EventHandler<T>): () => void {
  let set = handlers.get(event);
  if (set === undefined) {
    set = new Set();
    handlers.set(event, set);
  }
  const h = handler as EventHandler<unknown>;
  set.add(h);
  return () => {
    set.delete(h);
  };
}

// The bridge as the api layer takes it.
export const bridgeTransport = { invoke, listen };
