// Renders the whole window (frame and routed screen) over a fake program.
import { render } from "@testing-library/preact";
import { createServices } from "../src/api";
import { App } from "../src/App";
import { AppModel } from "../src/state/app";
import { routeHash, type Route } from "../src/state/router";
import { FakeProgram } from "./fake_program";

export async function renderApp(program = new FakeProgram(), route: Route = { name: "home" }) {
  window.location.hash = routeHash(route);
  const model = new AppModel(createServices(program, program.audioProbe), window);
  const view = render(<App model={model} />);
  const started = model.start();
  return { ...view, model, program, started };
}

export { FakeProgram };
