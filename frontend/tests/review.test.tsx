// The review half of the session screen: the player and its keys, the scrubber, the transcript in
// step with the audio, the timeline and its lists, the slide that follows playback, and the
// states before there is anything to play.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { beforeEach, describe, expect, test } from "vitest";
import type { JsonValue } from "../src/api";
import { audioElement as audio, playTo, silentWav, stubMedia } from "./media";
import { FakeProgram, renderApp, renderSession } from "./render";

const lecture: JsonValue[] = [
  { t: "recording_start", timestamp_ms: 0, sample_rate: 16000, channels: 1, sample_format: "I16" },
  { t: "slide_change", timestamp_ms: 10000, slide_page: 1 },
  { t: "transcript", timestamp_ms: 0, end_ms: 4000, text: "Good morning.", source: "whisper" },
  { t: "transcript", timestamp_ms: 5000, end_ms: 20000, text: "Today: refraction.", source: "whisper" },
  { t: "slide_change", timestamp_ms: 30000, slide_page: 2 },
  { t: "transcript", timestamp_ms: 30000, end_ms: 45000, text: "Snell's law relates the angles.", source: "whisper" },
  { t: "marker", timestamp_ms: 42000, marker: "⭐", note: "on the exam" },
  { t: "recording_stop", timestamp_ms: 600000 },
];

async function onSession(events: JsonValue[] = lecture, audioMs = 600000, setup: (p: FakeProgram) => void = () => {}) {
  const p = new FakeProgram();
  const s = p.add("Physics", "Optics", {}, audioMs);
  s.events.push(...events);
  p.files.set(`${p.dir(s)}/audio.wav`, silentWav(audioMs / 1000));
  setup(p);
  return renderSession(p, s);
}

const press = (key: string, init: KeyboardEventInit = {}, target: Element = document.body) =>
  fireEvent.keyDown(target, { key, ...init });
// The player's position as the scrubber shows it, in ms.
const position = () =>
  Number((screen.getByRole("slider", { name: "Position in the recording" }) as HTMLInputElement).value);
// The recording's first piece is in its element.
const loaded = () => waitFor(() => expect(screen.getByRole("group", { name: "Player" }).dataset.state).toBe("ready"));
const player = () => within(screen.getByRole("group", { name: "Player" }));
const lines = () => within(screen.getByRole("list", { name: "Transcript lines" }));
const playingLine = () => document.querySelector(".line[aria-current='true'] .line-text")?.textContent ?? null;

beforeEach(() => stubMedia());

describe("player", () => {
  test("plays audio.wav through the asset scheme; Space, arrows, Shift+arrows and brackets drive it", async () => {
    const { p, s } = await onSession();
    await loaded();
    // Read through the asset scheme: the header, then the samples as one piece.
    const reads = p.calls.filter((c) => c.cmd === "<range>").map((c) => c.args);
    expect(reads).toContainEqual({ path: `${p.dir(s)}/audio.wav`, first: 44, last: 44 + 600 * 4000 - 1 });

    press(" ");
    expect(audio().paused).toBe(false);
    await waitFor(() => expect(player().getByRole("button", { name: "Pause" })).toBeTruthy());
    const steps: [string, boolean, number][] = [
      ["ArrowRight", false, 5],
      ["ArrowRight", true, 35],
      ["ArrowLeft", false, 30],
      ["ArrowLeft", true, 0],
      ["ArrowLeft", true, 0],
    ];
    for (const [key, shiftKey, at] of steps) {
      press(key, { shiftKey });
      expect(audio().currentTime).toBe(at);
    }
    await waitFor(() => expect(position()).toBe(0));
    press("]");
    press("]");
    expect(audio().playbackRate).toBe(1.5);
    for (let i = 0; i < 8; i++) press("[");
    expect(audio().playbackRate).toBe(0.75);
    press(" ");
    expect(audio().paused).toBe(true);
  });

  test("Space on a focused button presses that button and is not also a shortcut; keys typed in the note field do nothing", async () => {
    await onSession();
    const play = await waitFor(() => player().getByRole("button", { name: "Play" }));
    await loaded();
    press(" ", {}, play);
    expect(audio().paused).toBe(true);
    press("ArrowRight", {}, screen.getByRole("textbox", { name: "Note" }));
    expect(audio().currentTime).toBe(0);
  });

  test("the scrubber is a labelled slider that seeks and says where playback is", async () => {
    await onSession();
    const slider = await waitFor(() => screen.getByRole("slider", { name: "Position in the recording" }));
    await loaded();
    fireEvent.input(slider, { target: { value: "61000" } });
    expect(audio().currentTime).toBe(61);
    expect(slider.getAttribute("aria-valuetext")).toBe("1:01 of 10:00");
    playTo(125);
    await waitFor(() => expect(slider.getAttribute("aria-valuetext")).toBe("2:05 of 10:00"));
    expect(screen.getByTestId("player-time").textContent).toBe("2:05 / 10:00");
  });

  test("the waveform of a short recording reads its header and then its samples in one piece", async () => {
    const { p, s } = await onSession();
    await waitFor(() => expect(document.querySelector(".waveform")!.getAttribute("data-state")).toBe("ready"));
    const whole = { path: `${p.dir(s)}/audio.wav`, first: 44, last: 44 + 600 * 4000 - 1 };
    const header = { path: `${p.dir(s)}/audio.wav`, first: 0, last: 43 };
    // The player and the overview each read the header and the samples once; nothing else.
    await waitFor(() =>
      expect(p.calls.filter((c) => c.cmd === "<range>").map((c) => c.args)).toEqual(
        expect.arrayContaining([header, whole]),
      ),
    );
    for (const r of p.calls.filter((c) => c.cmd === "<range>")) expect([header, whole]).toContainEqual(r.args);
  });

  test("a marker set while reviewing goes at the player's position", async () => {
    const { p } = await onSession();
    await loaded();
    playTo(42.5);
    press("m");
    await waitFor(() =>
      expect(p.current!.events.at(-1)).toEqual({ t: "marker", timestamp_ms: 42500, marker: "📍", note: "" }),
    );
  });

  test("without a recording, while one is being made, and when it cannot be looked at, the player says so", async () => {
    await onSession(lecture, 0);
    await waitFor(() =>
      expect(screen.getByText("No recording yet. Record the lecture or import an audio file above.")).toBeTruthy(),
    );
    expect(document.querySelector("audio")).toBeNull();
  });

  test("while this session records, playback waits for the stop", async () => {
    await onSession(lecture, 600000, (p) => {
      p.take = p.sessions[0];
      p.current = p.sessions[0];
      p.recorder = { is_recording: true, is_paused: false, elapsed_ms: 5000, sample_rate: 16000, channels: 1 };
    });
    await waitFor(() => expect(screen.getByText("The recording can be played back once it is stopped.")).toBeTruthy());
    expect(document.querySelector("audio")).toBeNull();
  });

  test("a failing audio_info shows the program's text", async () => {
    await onSession(lecture, 600000, (p) => p.fail("audio_info", "opening audio.wav: No such device (os error 19)"));
    await waitFor(() =>
      expect(
        screen.getByText("The recording could not be looked at: opening audio.wav: No such device (os error 19)"),
      ).toBeTruthy(),
    );
  });

  test("a file the element cannot play shows why", async () => {
    await onSession();
    await loaded();
    Object.defineProperty(audio(), "error", { value: { code: 4 } });
    audio().dispatchEvent(new Event("error"));
    await waitFor(() =>
      expect(player().getByRole("alert").textContent).toBe(
        "The recording could not be played: the file is not a recording this player can play.",
      ),
    );
  });
});

describe("transcript", () => {
  test("the line being played is highlighted; in a gap none is; clicking a line seeks there", async () => {
    await onSession();
    await waitFor(() => expect(lines().getAllByRole("button")).toHaveLength(3));
    expect(
      lines()
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["0:00Good morning.", "0:05Today: refraction.", "0:30Snell's law relates the angles."]);
    await loaded();
    playTo(2);
    await waitFor(() => expect(playingLine()).toBe("Good morning."));
    playTo(4.5);
    await waitFor(() => expect(playingLine()).toBeNull());
    playTo(31);
    await waitFor(() => expect(playingLine()).toBe("Snell's law relates the angles."));
    fireEvent.click(lines().getByText("Today: refraction."));
    expect(audio().currentTime).toBe(5);
    await waitFor(() => expect(playingLine()).toBe("Today: refraction."));
  });

  test("scrolling away stops the following and offers the way back to the playing line", async () => {
    await onSession();
    await loaded();
    expect(screen.queryByRole("button", { name: "Back to playing" })).toBeNull();
    fireEvent.scroll(screen.getByRole("list", { name: "Transcript lines" }));
    fireEvent.click(await screen.findByRole("button", { name: "Back to playing" }));
    expect(screen.queryByRole("button", { name: "Back to playing" })).toBeNull();
  });

  test("lines written by a running transcription appear as the log grows", async () => {
    const { p, model } = await onSession([]);
    await waitFor(() =>
      expect(screen.getByText("No transcript yet. Transcribe the recording to read along here.")).toBeTruthy(),
    );
    p.current!.events.push({ t: "transcript", timestamp_ms: 0, end_ms: 2000, text: "First words.", source: "whisper" });
    p.emit("whisper-transcribe-progress", { current_ms: 30000, done: false, total_ms: 600000 });
    await waitFor(() => expect(lines().getByText("First words.")).toBeTruthy());
    model.transcription.dispose();
  });

  test("loading and a failed read of the log", async () => {
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", {}, 600000);
    p.hold("read_events");
    await renderApp(p, { name: "session", course: "Physics", sessionId: s.meta.session_id });
    await waitFor(() => expect(screen.getByText("Loading the transcript…")).toBeTruthy());
    p.fail("read_events", "stream did not contain valid UTF-8");
    p.release("read_events");
    const pane = within(await waitFor(() => screen.getByRole("region", { name: "Transcript" })));
    await waitFor(() => expect(pane.getByRole("alert").textContent).toContain("stream did not contain valid UTF-8"));
    p.restore("read_events");
    s.events.push({ t: "transcript", timestamp_ms: 0, end_ms: 1000, text: "Back.", source: "whisper" });
    fireEvent.click(pane.getByRole("button", { name: "Try again" }));
    await waitFor(() => expect(pane.getByText("Back.")).toBeTruthy());
  });
});

describe("timeline", () => {
  test("every lane's items seek when clicked, and the same items are lists for the keyboard", async () => {
    await onSession();
    await loaded();
    const timeline = screen.getByRole("region", { name: "Timeline" });
    const marker = timeline.querySelector<HTMLElement>(".lane-markers .lane-item")!;
    expect(marker.textContent).toBe("⭐");
    expect(marker.dataset.tip).toBe("⭐ 0:42 · on the exam");
    fireEvent.click(marker);
    expect(audio().currentTime).toBe(42);

    const lists = within(timeline);
    fireEvent.click(lists.getByText("Timeline as lists"));
    expect(
      within(lists.getByRole("region", { name: "Slide changes" }))
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["0:10 · Slide 1", "0:30 · Slide 2"]);
    expect(
      within(lists.getByRole("region", { name: "Transcript coverage" }))
        .getAllByRole("button")
        .map((b) => b.textContent),
    ).toEqual(["0:00–0:04 · transcribed", "0:05–0:20 · transcribed", "0:30–0:45 · transcribed"]);
    fireEvent.click(lists.getByRole("button", { name: "0:30 · Slide 2" }));
    expect(audio().currentTime).toBe(30);
    expect(within(lists.getByRole("region", { name: "Annotations" })).getByText("None.")).toBeTruthy();
  });

  test("the playhead moves with the playing position", async () => {
    await onSession();
    await loaded();
    const head = () => document.querySelector<HTMLElement>(".lane-playhead")!.getAttribute("style");
    playTo(150);
    await waitFor(() => expect(head()).toContain("* 0.25)"));
    playTo(300);
    await waitFor(() => expect(head()).toContain("* 0.5)"));
  });
});

describe("a very long lecture", () => {
  test("200,000 markers and transcript lines open with their lists drawn in part and the lanes drawn from their pixels", async () => {
    const n = 200_000;
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", {}, 0);
    for (let i = 0; i < n; i++) {
      s.events.push({ t: "marker", timestamp_ms: i * 50, marker: "📍", note: `point ${i}` });
      // One-second lines with a second of silence between them: 200,000 stretches of transcript.
      s.events.push({
        t: "transcript",
        timestamp_ms: i * 2000,
        end_ms: i * 2000 + 1000,
        text: `line ${i}`,
        source: "whisper",
      });
    }
    await renderSession(p, s);
    await waitFor(() => expect(document.querySelector("#markers-title .count")?.textContent).toBe(String(n)));
    await waitFor(() => expect(lines().getAllByRole("button").length).toBeGreaterThan(0));
    const count = (css: string) => document.querySelectorAll(css).length;
    expect(count(".marker-list .marker")).toBeLessThanOrEqual(100);
    expect(count(".transcript-lines li")).toBeLessThanOrEqual(100);
    // However many items, a lane draws what fits its width (800 px before it can be measured).
    expect(count(".lane-markers .lane-item")).toBeLessThanOrEqual(800 / 28 + 1);
    expect(count(".lane-transcript .lane-span")).toBeLessThanOrEqual(800 / 2 + 1);
    expect(count(".lane-lists li")).toBeLessThanOrEqual(4 * 60);
    // The last marker is still one of the list, at its place.
    const last = document.querySelector(".marker-list .marker");
    expect(last?.getAttribute("aria-setsize")).toBe(String(n));
  });
});

describe("the slide viewer follows playback", () => {
  test("the followed slide is the last change before the position, and nothing before the first change", async () => {
    const { model } = await onSession();
    await loaded();
    const page = () => model.playback.followedSlide.value?.page ?? null;
    expect(page()).toBeNull();
    playTo(12);
    expect(page()).toBe(1);
    playTo(31);
    expect(page()).toBe(2);
    press("ArrowLeft", { shiftKey: true });
    expect(page()).toBe(null);
  });

  test("the viewer is asked for each followed slide: in the document on screen unless the line names one; pages turned by hand stay", async () => {
    const doc = (id: string, title: string) => ({
      id,
      title,
      original_filename: `${title}.pptx`,
      pdf_filename: "",
      kind: "pptx" as const,
      viewable: false,
      error: "no converter",
    });
    const documents = [doc("d1", "Optics"), doc("d2", "Handout")];
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", { documents }, 600000);
    s.events.push(...lecture, { t: "slide_change", timestamp_ms: 50000, slide_page: 4, document_id: "d1" });
    p.files.set(`${p.dir(s)}/audio.wav`, silentWav(600));
    const { model } = await renderSession(p, s);
    await loaded();
    const target = () => {
      const t = model.slides.target.value;
      return t && { doc: t.documentId, page: t.page, seq: t.seq };
    };
    expect(target()).toBeNull();
    // Nothing shown yet: the document the session opens on.
    playTo(12);
    expect(target()).toMatchObject({ doc: "d1", page: 1 });
    model.slides.noteShown(s.meta, { documentId: "d2", page: 5 });
    playTo(31);
    expect(target()).toMatchObject({ doc: "d2", page: 2 });
    const asked = target()!.seq;
    model.slides.noteShown(s.meta, { documentId: "d2", page: 7 });
    playTo(35);
    expect(target()!.seq).toBe(asked);
    playTo(51);
    expect(target()).toMatchObject({ doc: "d1", page: 4 });
  });

  test("with no player on screen the viewer is left alone", async () => {
    const { model } = await onSession(lecture, 0);
    await waitFor(() => screen.getByText("No recording yet. Record the lecture or import an audio file above."));
    model.playback.seek(31000);
    expect(model.playback.followedSlide.value).toBeNull();
  });
});
