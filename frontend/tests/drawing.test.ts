// What keeps the web view drawing for minutes on end. Where the window draws in software, every
// frame of a smooth animation is a drawing of the whole window: a pulse on the record dots cost
// more than a processor for a whole lecture, a spinner or a sliding bar a third of one, an eased
// progress bar as much again. The record dots blink with the take's clock; what runs without end
// moves in steps; progress jumps to its new width.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { signal } from "@preact/signals";
import { describe, expect, test } from "vitest";
import { blinkWithClock, dimAttribute } from "../src/components/recordBlink";

describe("record dots' blink", () => {
  test("dims in the odd seconds of a live take and is lit when paused, stopped or ended", () => {
    const root = document.createElement("div");
    const live = signal(false);
    const clock = signal(0);
    const dimmed = () => root.hasAttribute(dimAttribute);
    const end = blinkWithClock(live, clock, root);
    clock.value = 1500;
    expect(dimmed()).toBe(false);

    live.value = true;
    const seen = [0, 999, 1000, 1999, 2000, 3400, 61_000].map((ms) => {
      clock.value = ms;
      return dimmed();
    });
    expect(seen).toEqual([false, false, true, true, false, true, true]);

    live.value = false; // paused or stopped in a dimmed second
    expect(dimmed()).toBe(false);
    live.value = true;
    expect(dimmed()).toBe(true);
    end();
    expect(dimmed()).toBe(false);
    clock.value = 5000;
    expect(dimmed()).toBe(false);
  });
});

// The front end's style sheets, as [file name, text without comments].
function styleSheets(): [string, string][] {
  const out: [string, string][] = [];
  const walk = (dir: string) => {
    for (const e of readdirSync(dir, { withFileTypes: true })) {
      const path = join(dir, e.name);
      if (e.isDirectory()) walk(path);
      else if (e.name.endsWith(".css")) out.push([e.name, readFileSync(path, "utf8").replace(/\/\*[\s\S]*?\*\//g, "")]);
    }
  };
  walk(join(__dirname, "../src"));
  return out;
}

// Every declaration of the style sheets, as [file, property, value].
function declarations(): [string, string, string][] {
  return styleSheets().flatMap(([name, text]) =>
    [...text.matchAll(/([a-z-]+)\s*:\s*([^;{}]+);/g)].map((m): [string, string, string] => [name, m[1], m[2].trim()]),
  );
}

describe("style sheets", () => {
  test("an animation without end moves in steps, and no transition eases a change over many frames", () => {
    const all = declarations();
    expect(all.length).toBeGreaterThan(100);
    const endless = all.filter(
      ([, p, v]) => (p === "animation" || p === "animation-iteration-count") && v.includes("infinite"),
    );
    expect(endless.length).toBeGreaterThan(0);
    expect(endless.filter(([, , v]) => !v.includes("steps(")).map((d) => d.join(": "))).toEqual([]);
    const eased = all.filter(([, p]) => p === "transition" || p === "transition-property");
    expect(eased.map((d) => d.join(": "))).toEqual([]);
  });
});

// The rules of the style sheets, as [selectors, declarations].
function rules(): { selectors: string[]; decls: Map<string, string> }[] {
  return styleSheets().flatMap(([, text]) =>
    [...text.matchAll(/([^{}]+)\{([^{}]*)\}/g)].map((m) => ({
      selectors: m[1].split(",").map((x) => x.trim()),
      decls: new Map([...m[2].matchAll(/([a-z-]+)\s*:\s*([^;]+);?/g)].map((d) => [d[1], d[2].trim()])),
    })),
  );
}

describe("what a take redraws", () => {
  // In one layer, the web view repaints whole tiles around a change: the clock's new second
  // repainted the slide's canvas and text beside it, and recording with a deck cost twice as much.
  test.each([
    [".timer", true],
    [".level", true],
    [".rec-indicator", true],
    [".rec-dot", false],
    [".deck-stage", false],
  ])("TheClockRepaintedTheSlide: %s is a layer of its own (contained: %s)", (selector, contained) => {
    const mine = rules().filter((r) => r.selectors.includes(selector));
    expect(mine.some((r) => r.decls.get("will-change") === "transform")).toBe(true);
    if (contained) {
      const contain = mine.map((r) => r.decls.get("contain") ?? "").join(" ");
      expect(contain).toMatch(/layout/);
      expect(contain).toMatch(/paint/);
    }
  });
});
