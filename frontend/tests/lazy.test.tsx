// With many sessions, the home screen builds and measures only what comes into view.
import { screen, waitFor } from "@testing-library/preact";
import { expect, test, vi } from "vitest";
import { FakeProgram, renderApp } from "./render";

// An IntersectionObserver whose "view" the test moves.
class FakeObserver {
  static all: FakeObserver[] = [];
  readonly watched = new Set<Element>();
  constructor(private readonly cb: IntersectionObserverCallback) {
    FakeObserver.all.push(this);
  }
  observe(el: Element) {
    this.watched.add(el);
  }
  unobserve(el: Element) {
    this.watched.delete(el);
  }
  disconnect() {
    this.watched.clear();
  }
  static watching(el: Element) {
    return FakeObserver.all.some((o) => o.watched.has(el));
  }
  static show(which: (el: Element) => boolean) {
    for (const o of FakeObserver.all) {
      const entries = [...o.watched]
        .filter(which)
        .map((target) => ({ target, isIntersecting: true }) as unknown as IntersectionObserverEntry);
      if (entries.length > 0) o.cb(entries, o as unknown as IntersectionObserver);
    }
  }
}

test("rows out of view are neither built nor measured until they scroll into view", async () => {
  vi.stubGlobal("IntersectionObserver", FakeObserver);
  const p = new FakeProgram();
  for (const course of ["Algebra", "Biology", "Chemistry"])
    for (let i = 0; i < 30; i++) p.add(course, `${course} ${i + 1}`, {}, 60_000 * (i + 1));
  const { started } = await renderApp(p);
  await started;
  const region = () => screen.getByRole("region", { name: "All sessions" });
  await waitFor(() => expect(region().querySelectorAll(".not-yet-shown")).toHaveLength(3));
  expect(region().querySelectorAll("tbody tr")).toHaveLength(0);

  // The first course's block comes into view: its rows are built, and the headers of the rows in
  // view are read, no others.
  const first = region().querySelector(".not-yet-shown")!;
  await waitFor(() => expect(FakeObserver.watching(first)).toBe(true));
  FakeObserver.show((el) => el === first);
  await waitFor(() => expect(region().querySelectorAll("tbody tr")).toHaveLength(30));
  const cells = [...region().querySelectorAll(".audio-length")].slice(0, 5);
  await waitFor(() => expect(cells.every((c) => FakeObserver.watching(c))).toBe(true));
  FakeObserver.show((el) => cells.includes(el));
  await waitFor(() => expect(cells.map((c) => c.textContent)).toEqual(["30:00", "29:00", "28:00", "27:00", "26:00"]));
  const read = p.argsOf("<wav header>").map((a) => String(a.path));
  expect(read).toHaveLength(5);
  expect(read.every((path) => path.includes("/Algebra/"))).toBe(true);
  expect(p.argsOf("open_session")).toEqual([]);
});
