// Rules of the shared state that the screens rely on.
import { effect, signal } from "@preact/signals";
import { describe, expect, test } from "vitest";
import type { JsonValue } from "../src/api";
import { Playback, stalledText } from "../src/state/playback";
import type { CurrentSession } from "../src/state/session";
import { parseHash, routeHash, type Route } from "../src/state/router";
import { readEventLog } from "../src/state/event_log";
import { Shortcuts } from "../src/state/shortcuts";

describe("markers from the event log", () => {
  const markersOf = (log: JsonValue[]) => readEventLog(log).markers;

  test("only marker lines with a usable position count; a missing symbol or note reads as the exports read it", () => {
    const log: JsonValue[] = [
      { t: "recording_start", timestamp_ms: 0, sample_rate: 48000, channels: 2, sample_format: "F32" },
      { t: "marker", timestamp_ms: 1500, marker: "⭐", note: "definition" },
      { t: "marker", timestamp_ms: 2000 },
      { t: "marker", timestamp_ms: 2500, marker: "", note: 7 },
      { t: "marker", note: "no position" },
      { t: "marker", timestamp_ms: -1, note: "negative" },
      { t: "marker", timestamp_ms: "3000", note: "a string" },
      "marker",
      ["marker"],
      null,
    ];
    expect(markersOf(log)).toEqual([
      { timestamp_ms: 1500, marker: "⭐", note: "definition" },
      { timestamp_ms: 2000, marker: "📍", note: "" },
      { timestamp_ms: 2500, marker: "📍", note: "" },
    ]);
  });

  test("markers set afterwards at earlier positions list in timeline order; equal positions keep file order", () => {
    const log: JsonValue[] = [
      { t: "marker", timestamp_ms: 9000, marker: "📍", note: "late" },
      { t: "marker", timestamp_ms: 1000, marker: "📍", note: "first at 1s" },
      { t: "marker", timestamp_ms: 1000, marker: "📍", note: "second at 1s" },
    ];
    expect(markersOf(log).map((m) => m.note)).toEqual(["first at 1s", "second at 1s", "late"]);
  });
});

describe("routes", () => {
  test.each<[string, Route]>([
    ["", { name: "home" }],
    ["#/", { name: "home" }],
    ["#/search", { name: "search" }],
    ["#/settings", { name: "settings" }],
    ["#/models", { name: "models" }],
    [
      "#/session/Linear%20Algebra%20(MATH%20221)/Linear_Algebra_-MATH_221-_2024-03-07_140509",
      {
        name: "session",
        course: "Linear Algebra (MATH 221)",
        sessionId: "Linear_Algebra_-MATH_221-_2024-03-07_140509",
      },
    ],
    [
      "#/session/Physics/Optics_1?t=125000",
      { name: "session", course: "Physics", sessionId: "Optics_1", at: { kind: "time", ms: 125000 } },
    ],
    [
      "#/session/Physics/Optics_1?t=0",
      { name: "session", course: "Physics", sessionId: "Optics_1", at: { kind: "time", ms: 0 } },
    ],
    [
      "#/session/Physics/Optics_1?doc=doc_1&page=2",
      { name: "session", course: "Physics", sessionId: "Optics_1", at: { kind: "page", doc: "doc_1", page: 2 } },
    ],
    // A place that cannot be read still opens the session.
    ["#/session/Physics/Optics_1?t=-5", { name: "session", course: "Physics", sessionId: "Optics_1" }],
    ["#/session/Physics/Optics_1?t=1e3", { name: "session", course: "Physics", sessionId: "Optics_1" }],
    ["#/session/Physics/Optics_1?doc=doc_1&page=0", { name: "session", course: "Physics", sessionId: "Optics_1" }],
    ["#/session/Physics/Optics_1?page=2", { name: "session", course: "Physics", sessionId: "Optics_1" }],
    ["#/session/only-course", { name: "unknown", hash: "#/session/only-course" }],
    ["#/session/%E0%A4%A/x", { name: "unknown", hash: "#/session/%E0%A4%A/x" }],
    ["#/nowhere", { name: "unknown", hash: "#/nowhere" }],
  ])("%s", (hash, route) => {
    expect(parseHash(hash)).toEqual(route);
  });

  test.each(["Café #1 / 100% sure?", "Ünïcødé 数学", "a%2Fb", "#hash", "what?t=5"])(
    "a course named %s survives the address",
    (course) => {
      const r: Route = { name: "session", course, sessionId: `${course}_2024-03-07_140509` };
      expect(parseHash(routeHash(r))).toEqual(r);
      const at: Route = { ...r, at: { kind: "page", doc: "doc_1&page=9?", page: 3 } };
      expect(parseHash(routeHash(at))).toEqual(at);
    },
  );
});

describe("shortcuts", () => {
  function press(target: EventTarget, key: string, init: KeyboardEventInit = {}) {
    const e = new KeyboardEvent("keydown", { key, bubbles: true, cancelable: true, ...init });
    Object.defineProperty(e, "target", { value: target });
    return e;
  }

  test("single keys rest in text fields, and modified ones still work there", () => {
    const s = new Shortcuts();
    const ran: string[] = [];
    s.add({ key: "m", label: "marker", run: () => ran.push("m") });
    s.add({ key: "ctrl+k", label: "search", run: () => ran.push("ctrl+k") });
    const input = document.createElement("input");
    const textarea = document.createElement("textarea");
    const editable = document.createElement("div");
    editable.setAttribute("contenteditable", "true");
    const checkbox = Object.assign(document.createElement("input"), { type: "checkbox" });
    const button = document.createElement("button");
    for (const t of [input, textarea, editable]) expect(s.handle(press(t, "m"))).toBe(false);
    expect(s.handle(press(input, "k", { ctrlKey: true }))).toBe(true);
    expect(s.handle(press(checkbox, "M", { shiftKey: true }))).toBe(true);
    expect(s.handle(press(button, "m"))).toBe(true);
    expect(s.handle(press(button, "m", { altKey: true }))).toBe(false);
    expect(ran).toEqual(["ctrl+k", "m", "m"]);
  });

  test("Shift counts with keys that type nothing; Space and Enter on a focused control press that control", () => {
    const s = new Shortcuts();
    const ran: string[] = [];
    for (const key of ["ArrowLeft", "shift+ArrowLeft", " ", "?"]) s.add({ key, label: key, run: () => ran.push(key) });
    expect(s.handle(press(document.body, "ArrowLeft"))).toBe(true);
    expect(s.handle(press(document.body, "ArrowLeft", { shiftKey: true }))).toBe(true);
    expect(s.handle(press(document.body, "?", { shiftKey: true }))).toBe(true);
    expect(s.handle(press(document.body, " "))).toBe(true);
    for (const t of [
      document.createElement("button"),
      Object.assign(document.createElement("a"), { href: "#/" }),
      Object.assign(document.createElement("input"), { type: "radio" }),
    ]) {
      expect(s.handle(press(t, " "))).toBe(false);
    }
    const line = document.createElement("button");
    line.setAttribute("data-space-shortcut", "");
    expect(s.handle(press(line, " "))).toBe(true);
    expect(s.handle(press(line, "Enter"))).toBe(false);
    const slider = Object.assign(document.createElement("input"), { type: "range" });
    expect(s.handle(press(slider, "ArrowLeft"))).toBe(true);
    expect(s.handle(press(slider, " "))).toBe(true);
    expect(ran).toEqual(["ArrowLeft", "shift+ArrowLeft", "?", " ", " ", "ArrowLeft", " "]);
  });

  test("while a modal dialog is open no shortcut fires, and after it closes they do again", () => {
    const s = new Shortcuts();
    let n = 0;
    s.add({ key: "p", label: "pause", run: () => n++ });
    const close = s.modalOpened();
    expect(s.handle(press(document.body, "p"))).toBe(false);
    close();
    expect(s.handle(press(document.body, "p"))).toBe(true);
    expect(n).toBe(1);
  });

  test("a shortcut taken away no longer fires", () => {
    const s = new Shortcuts();
    let n = 0;
    const remove = s.add({ key: "?", label: "sheet", run: () => n++ });
    remove();
    expect(s.handle(press(document.body, "?"))).toBe(false);
    expect(n).toBe(0);
  });
});

describe("a player that says it plays but stands still", () => {
  // An element as the media engine leaves it when it loses a play: not paused, the data there,
  // the position not moving until it is paused and played again.
  const setUp = (over: { seeking?: boolean; readyState?: number } = {}) => {
    let clock = 0;
    const el = {
      currentTime: 0.1,
      duration: 20,
      paused: true,
      seeking: false,
      readyState: 4,
      playbackRate: 1,
      plays: 0,
      pauses: 0,
      ...over,
    };
    const media = {
      ...el,
      play() {
        media.paused = false;
        media.plays++;
      },
      pause() {
        media.paused = true;
        media.pauses++;
      },
    };
    const session = { playhead: signal<number | null>(null), slideChanges: signal([]) } as unknown as CurrentSession;
    const playback = new Playback(session, () => clock);
    playback.attach(media, "a.wav#1", 20000);
    // Frames every 100 ms for `ms`, the element moving on by `moves` seconds a frame.
    const frames = (ms: number, moves = 0) => {
      for (let t = 0; t < ms; t += 100) {
        clock += 100;
        if (moves > 0 && !media.paused) media.currentTime += moves;
        playback.followFrame();
      }
    };
    return { media, playback, frames };
  };

  test("is paused and played again after two seconds, at most three times for one press of Play", () => {
    const { media, playback, frames } = setUp();
    playback.play();
    frames(1900);
    expect(media.plays).toBe(1);
    frames(200);
    expect([media.pauses, media.plays, media.paused]).toEqual([1, 2, false]);
    frames(10000);
    expect(media.plays).toBe(4);
    expect([media.paused, playback.error.value]).toEqual([true, stalledText]);
    playback.play();
    frames(2100);
    expect(media.plays).toBe(6);
  });

  test.each<[string, { seeking?: boolean; readyState?: number }, number]>([
    ["a player that moves on", {}, 0.1],
    ["a player still seeking", { seeking: true }, 0],
    ["a player still waiting for data", { readyState: 2 }, 0],
  ])("is left alone: %s", (_, over, moves) => {
    const { media, playback, frames } = setUp(over);
    playback.play();
    frames(10000, moves);
    expect([media.plays, media.pauses]).toEqual([1, 0]);
  });
});

describe("the screen follows a playing recording in steps", () => {
  // Ten seconds of frames (60 a second) of a recording of the given length, the element moving
  // on with them; how often the position changed and how far it was ever behind.
  const play = (durationMs: number) => {
    const media = {
      currentTime: 0,
      duration: durationMs / 1000,
      paused: false,
      seeking: false,
      readyState: 4,
      playbackRate: 1,
      play() {},
      pause() {},
    };
    const session = { playhead: signal<number | null>(null), slideChanges: signal([]) } as unknown as CurrentSession;
    const playback = new Playback(session, () => 0);
    playback.attach(media, "a.wav#1", durationMs);
    let changes = -1;
    const stop = effect(() => void (playback.positionMs.value, changes++));
    let behind = 0;
    for (let f = 1; f <= 600; f++) {
      media.currentTime = f / 60;
      playback.followFrame();
      behind = Math.max(behind, media.currentTime * 1000 - playback.positionMs.peek());
    }
    stop();
    return { media, playback, changes, behind };
  };

  test.each<[string, number, [number, number], number]>([
    // Every frame moves a thirty-minute lecture's waveform by well under a pixel.
    ["a lecture of thirty minutes: twice a second", 1_800_000, [19, 20], 500],
    // A pixel of shorter recordings passes sooner than four drawings a second allow.
    ["a recording of two minutes: four times a second", 120_000, [39, 40], 267],
    ["a recording of twenty seconds: four times a second", 20_000, [39, 40], 267],
  ])("%s", (_, durationMs, [least, most], lag) => {
    const { changes, behind } = play(durationMs);
    expect(changes).toBeGreaterThanOrEqual(least);
    expect(changes).toBeLessThanOrEqual(most);
    expect(behind).toBeLessThanOrEqual(lag);
  });

  test("a pause, a seek or the end passes the exact position on at once", () => {
    const { media, playback } = play(1_800_000);
    media.currentTime += 0.123;
    playback.timeChanged();
    expect(playback.positionMs.value).toBe(Math.round(media.currentTime * 1000));
  });
});
