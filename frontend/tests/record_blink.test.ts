// The record dots' blink: it follows the take's clock (lit in even seconds, dimmed in odd ones)
// while a take records, and the dots are lit whenever none does.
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
