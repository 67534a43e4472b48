// Renders the whole window (frame and routed screen) over a fake program.
import { render, screen, waitFor } from "@testing-library/preact";
import { expect } from "vitest";
import { createServices } from "../src/api";
import { App } from "../src/App";
import { AppModel } from "../src/state/app";
import { routeHash, type Route } from "../src/state/router";
import { FakeProgram, type FakeSession } from "./fake_program";

export async function renderApp(program = new FakeProgram(), route: Route = { name: "home" }) {
  window.location.hash = routeHash(route);
  const model = new AppModel(createServices(program, program.audioProbe, program.dataFiles), window);
  const view = render(<App model={model} />);
  const started = model.start();
  return { ...view, model, program, started };
}

// The session screen of `s`, once the window has started and the session is shown.
export async function renderSession(p: FakeProgram, s: FakeSession) {
  const r = await renderApp(p, { name: "session", course: s.meta.course, sessionId: s.meta.session_id });
  await r.started;
  await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe(s.meta.name));
  return { ...r, p, s };
}

// The session screen of a new session "Optics" of course "Physics" with `audioMs` of recording,
// once `setup` has arranged the program around it.
export async function renderOptics(setup: (p: FakeProgram) => void = () => {}, audioMs = 0) {
  const p = new FakeProgram();
  const s = p.add("Physics", "Optics", {}, audioMs);
  setup(p);
  return renderSession(p, s);
}

export { FakeProgram };
