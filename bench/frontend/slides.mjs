// Slide viewer benchmark: a 200-slide deck (text slides with a picture slide every tenth, made
// here) attached to a session; times, in the real window, from asking for the session to its
// first slide drawn on screen, and from a PageDown to the next slide drawn, over many flips.
// Targets: first slide under 1 s, a flip under 100 ms. Prints each run and the medians.
//
//   run under tests/e2e/run_under_x.sh with TV_PROGRAM set; RUNS (default 5), FLIPS (default 40)
import { writeFileSync } from "node:fs";
import { join } from "node:path";

import { makePdf, rasterise } from "../../tests/e2e/pdf_fixture.mjs";
import { App, invokeInOrder } from "../../tests/e2e/webdriver.mjs";

const runs = Number(process.env.RUNS ?? 5);
const flips = Number(process.env.FLIPS ?? 40);
const slides = 200;

function deck() {
  const picture = rasterise(["A picture slide", "with its text drawn in"]);
  const pages = [];
  for (let i = 1; i <= slides; i++) {
    if (i % 10 === 0) pages.push({ image: picture });
    else pages.push({ lines: [`Lecture 7, slide ${i}`, "Conservation of momentum", "p = m v, summed over the system", `Example ${i}: two carts collide`, "Elastic and inelastic cases"], size: 24 });
  }
  return makePdf(pages);
}

// Resolves with the time from the action (a new address, or PageDown) to the moment `selector`
// matches, plus one frame so the drawing has reached the screen. (The page's policy allows no
// code made from text, so the action is named, not passed as code.)
const timeUntil = `
  const [selector, hash, done] = arguments;
  const t0 = performance.now();
  const finish = () => requestAnimationFrame(() => done(performance.now() - t0));
  const seen = () => document.querySelector(selector) !== null;
  if (hash) location.hash = hash;
  else window.dispatchEvent(new KeyboardEvent("keydown", { key: "PageDown", bubbles: true }));
  if (seen()) return finish();
  const mo = new MutationObserver(() => {
    if (!seen()) return;
    mo.disconnect();
    finish();
  });
  mo.observe(document.body, { subtree: true, childList: true, attributes: true });
`;

const median = (xs) => [...xs].sort((a, b) => a - b)[Math.floor(xs.length / 2)];
const p95 = (xs) => [...xs].sort((a, b) => a - b)[Math.min(xs.length - 1, Math.floor(xs.length * 0.95))];

const pdfBytes = deck();
const opens = [];
const flipMedians = [];
for (let r = 0; r < runs; r++) {
  let meta;
  const app = await App.start(async (home) => {
    const pdf = join(home, "Momentum.pdf");
    writeFileSync(pdf, pdfBytes);
    const [c] = await invokeInOrder(home, [{ cmd: "create_session", args: { course: "Mechanics", documentPaths: [pdf], name: "Momentum" } }]);
    meta = c.ok;
  });
  try {
    const s = app.session;
    const hash = `#/session/${encodeURIComponent(meta.course)}/${encodeURIComponent(meta.session_id)}`;
    const open = await s.execAsync(timeUntil, ".slide-page[data-page='1'][data-drawn='true']", hash);
    const times = [];
    for (let i = 2; i <= flips + 1; i++) {
      times.push(
        await s.execAsync(timeUntil, `.slide-page[data-page='${i}'][data-drawn='true']`, null),
      );
    }
    opens.push(open);
    flipMedians.push(median(times));
    console.log(`run ${r + 1}: first slide ${open.toFixed(0)} ms; flip median ${median(times).toFixed(1)} ms, p95 ${p95(times).toFixed(1)} ms, max ${Math.max(...times).toFixed(1)} ms`);
  } finally {
    await app.stop();
  }
}
console.log(`median over ${runs} runs: first slide of a ${slides}-slide deck ${median(opens).toFixed(0)} ms (target < 1000); flip ${median(flipMedians).toFixed(1)} ms (target < 100)`);
