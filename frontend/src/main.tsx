// Start of the page: the api over the window's bridge, the shared state, the frame.
import { render } from "preact";
import "./style.css";
import { createServices } from "./api";
import { App } from "./App";
import { bridgeTransport } from "./bridge";
import { AppModel } from "./state/app";

const model = new AppModel(createServices(bridgeTransport), window);
const started = model.start();
render(<App model={model} />, document.getElementById("root")!);
void started.finally(() => {
  // Start-up benchmarks read these marks; the window tests wait for the flag.
  requestAnimationFrame(() => {
    performance.mark("home-ready");
    document.body.dataset.ready = "true";
  });
});
