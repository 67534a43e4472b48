// The panel of a picked note: what the student types there is theirs until they save or pick
// another note, also when the page is slow to run its effects (a busy machine).
import { options, render } from "preact";
import { afterEach, expect, test } from "vitest";
import { AnnotationDetails } from "../src/slides/AnnotationPanel";
import type { SessionAnnotations, ShownAnnotation } from "../src/slides/annotations";

const note: ShownAnnotation = {
  id: "n1",
  kind: "text",
  documentId: "doc_0",
  page: 1,
  timestampMs: 0,
  content: "On the exam",
  color: "#ffd54f",
  rects: [],
  at: [10, 10],
  saving: { state: "saved" },
};

const saved: { id: string; content?: string }[] = [];
const store = {
  update: (id: string, change: { content?: string }) => {
    saved.push({ id, ...change });
    return Promise.resolve();
  },
  remove: () => Promise.resolve(),
  retry: () => {},
} as unknown as SessionAnnotations;

const raf = options.requestAnimationFrame;
afterEach(() => {
  options.requestAnimationFrame = raf;
  saved.length = 0;
  document.body.innerHTML = "";
});

test("typing that comes before the panel's first effects have run is kept and saved", async () => {
  // Effects run only when the test says so, as on a machine that paints late.
  const later: (() => void)[] = [];
  options.requestAnimationFrame = (cb) => later.push(cb);
  const root = document.body.appendChild(document.createElement("div"));
  render(<AnnotationDetails a={note} store={store} onClose={() => {}} />, root);
  const field = root.querySelector("textarea")!;
  expect(field.value).toBe("On the exam");

  field.value = "On the final exam";
  field.dispatchEvent(new Event("input", { bubbles: true }));
  later.splice(0).forEach((cb) => cb());
  await new Promise((r) => setTimeout(r, 0));
  later.splice(0).forEach((cb) => cb());
  await new Promise((r) => setTimeout(r, 0));

  expect(field.value).toBe("On the final exam");
  [...root.querySelectorAll("button")].find((b) => b.textContent === "Save text")!.click();
  expect(saved).toEqual([{ id: "n1", content: "On the final exam" }]);
});
