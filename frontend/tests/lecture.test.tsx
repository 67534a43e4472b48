// The live screen during a lecture: controls that changed under the pointer ignore the next click,
// the input level and the silence warning, a start that made a new take instead of continuing,
// the earlier takes, a take that ended without Stop, where everything sits, markers that play from
// their moment, the arrow keys' one rule, and the waveform and timeline on one time scale.
import { fireEvent, render, screen, waitFor, within } from "@testing-library/preact";
import { beforeEach, describe, expect, test, vi } from "vitest";
import { createServices, type Document, type JsonValue } from "../src/api";
import { App } from "../src/App";
import { foldClose } from "../src/components/Timeline";
import { ClickGuard, settleMs } from "../src/screens/session/click_guard";
import { endedWithoutStop } from "../src/screens/session/takes";
import { AppModel } from "../src/state/app";
import { readEventLog } from "../src/state/event_log";
import { dbOf, floorDb, levelOf, readTail, SilenceWatch, silenceWarnAfterMs, wholeFrames } from "../src/state/level";
import { routeHash } from "../src/state/router";
import { archivedTakes } from "../src/state/takes";
import { FakeProgram } from "./fake_program";
import { silentWav, stubMedia, wav } from "./media";
import { renderOptics, renderSession } from "./render";
import { fakeEngines } from "./slides_fakes";

const controls = () => within(screen.getByRole("group", { name: "Recording controls" }));
const button = (name: string | RegExp) => controls().getByRole("button", { name });
// The guards' clock, moved by the tests alone: a loaded machine's slow rendering must not count
// as the student's pause between two clicks.
let clock = 0;
const settle = () => (clock += settleMs);
const recordingCalls = (p: FakeProgram) =>
  p.calls.filter((c) => /^(start|pause|resume|stop)_recording$/.test(c.cmd)).map((c) => c.cmd);

beforeEach(() => {
  stubMedia();
  clock = 0;
  vi.spyOn(performance, "now").mockImplementation(() => clock);
});

describe("a control that just changed ignores the click", () => {
  test.each([
    // [changed at, clicked at, allowed]
    [null, 0, true],
    [1000, 1000, false],
    [1000, 1000 + settleMs - 1, false],
    [1000, 1000 + settleMs, true],
  ])("ClickGuard changed at %s, clicked at %s: allowed %s", (changedAt, clickedAt, allowed) => {
    let now = 0;
    const g = new ClickGuard(() => now);
    if (changedAt !== null) {
      now = changedAt;
      g.changed();
    }
    now = clickedAt;
    expect(g.allows()).toBe(allowed);
  });

  test("DoubleClickOnRecordLeavesTheTakeRecording: Record's place never turns into Pause", async () => {
    const { p } = await renderOptics();
    const record = button("Record");
    const slot = record.parentElement!.children;
    fireEvent.click(record);
    await waitFor(() => expect(button(/Pause/)).toBeTruthy());
    // What now sits where Record was is not a control; the Pause button sits elsewhere.
    expect(slot[0].tagName).not.toBe("BUTTON");
    expect(slot[0].textContent).toBe("Recording");
    fireEvent.click(button(/Pause/));
    fireEvent.click(slot[0]);
    await new Promise((r) => setTimeout(r, 30));
    expect(recordingCalls(p)).toEqual(["start_recording"]);
    expect(screen.getByTestId("rec-state").textContent).toBe("Recording");
    settle();
    fireEvent.click(button(/Pause/));
    await waitFor(() => expect(screen.getByTestId("rec-state").textContent).toBe("Paused"));
    // Resume has just taken Pause's place: the second click of that double-click is ignored too.
    fireEvent.click(button(/Resume/));
    await new Promise((r) => setTimeout(r, 30));
    expect(recordingCalls(p)).toEqual(["start_recording", "pause_recording"]);
  });

  test("DoubleClickOnStopAsksOnce", async () => {
    const { p } = await renderOptics();
    fireEvent.click(button("Record"));
    await waitFor(() => expect(button(/Pause/)).toBeTruthy());
    settle();
    fireEvent.click(button("Stop"));
    fireEvent.click(button("Stop"));
    expect(screen.getAllByRole("dialog")).toHaveLength(1);
    expect(recordingCalls(p)).toEqual(["start_recording"]);
  });
});

// 16-bit mono samples from a function of the sample index.
const pcm = (n: number, f: (i: number) => number) => {
  const b = new Uint8Array(n * 2);
  const v = new DataView(b.buffer);
  for (let i = 0; i < n; i++) v.setInt16(i * 2, f(i), true);
  return b;
};

describe("input level", () => {
  test.each([
    ["silence", pcm(1600, () => 0), { peak: 0, clipped: false }, floorDb],
    [
      "a tone at half scale",
      pcm(1600, (i) => Math.round(16384 * Math.sin((2 * Math.PI * 440 * i) / 16000))),
      { peak: 0.5, clipped: false },
      -6,
    ],
    ["clipping", pcm(1600, (i) => (i % 2 ? 32767 : -32768)), { peak: 1, clipped: true }, 0],
  ])("%s", (_, bytes, want, db) => {
    const l = levelOf(bytes, 1);
    expect(l.peak).toBeCloseTo(want.peak, 2);
    expect(l.clipped).toBe(want.clipped);
    expect(Math.round(dbOf(l.peak))).toBe(db);
  });

  test.each([
    // [read from, bytes read, channels, whole frames kept (from, to) within the read]
    ["inside the header", 40, 4 + 8 + 1, 2, [4, 12]],
    ["inside a frame, a part frame at the end", 44 + 4 * 100 + 3, 4 * 10 + 1 + 2, 2, [1, 41]],
    ["on a frame", 44 + 2 * 7, 2 * 5, 1, [0, 10]],
    ["less than a frame", 44 + 1, 2, 2, [2, 2]],
  ])("a tail read %s keeps whole frames only", (_, first, length, channels, [from, to]) => {
    const bytes = Uint8Array.from({ length }, (_, i) => i);
    expect([...wholeFrames(bytes, first, channels)]).toEqual([...bytes.subarray(from, to)]);
  });

  test("readTail measures the last 100 ms only: a loud start does not hide a silent end", async () => {
    const p = new FakeProgram();
    p.files.set(
      "/r/audio.wav",
      wav(16000, 1, 16, 16000, (i) => (i < 8000 ? 0.9 : 0)),
    );
    expect((await readTail(p.dataFiles, "/r/audio.wav", 16000, 1))?.peak).toBe(0);
    p.files.set(
      "/r/audio.wav",
      wav(16000, 1, 16, 16000, (i) => (i < 8000 ? 0 : 0.9)),
    );
    expect((await readTail(p.dataFiles, "/r/audio.wav", 16000, 1))?.peak).toBeCloseTo(0.9, 2);
  });

  test("the silence warning comes after 20 s of near-silence, and any sound starts the count again", () => {
    const w = new SilenceWatch();
    const quiet = { peak: 0.001, rms: 0.0005, clipped: false };
    const loud = { peak: 0.2, rms: 0.1, clipped: false };
    expect(w.reading(quiet, 0)).toBe(false);
    expect(w.reading(quiet, silenceWarnAfterMs - 1)).toBe(false);
    expect(w.reading(loud, silenceWarnAfterMs)).toBe(false);
    expect(w.reading(quiet, silenceWarnAfterMs + 1)).toBe(false);
    expect(w.reading(quiet, 2 * silenceWarnAfterMs + 1)).toBe(true);
  });

  test("while recording, the meter reads audio.wav's tail and shows its level", async () => {
    const { p, s } = await renderOptics();
    p.mic = { sample_rate: 16000, channels: 1 };
    p.files.set(
      `${p.dir(s)}/audio.wav`,
      wav(16000, 1, 16, 3200, (i) => 0.5 * Math.sin((2 * Math.PI * 440 * i) / 16000)),
    );
    fireEvent.click(button("Record"));
    const meter = await screen.findByRole("meter", { name: "Input level" });
    await waitFor(() => expect(meter.getAttribute("aria-valuetext")).toBe("-6 dB"));
    // One request a reading: 100 ms of 16 kHz mono and room to find a frame's start.
    expect(p.calls.filter((c) => c.cmd === "<tail>").at(-1)!.args).toEqual({
      path: `${p.dir(s)}/audio.wav`,
      bytes: 3200 + 1,
    });
    expect(p.calls.filter((c) => c.cmd === "<range>")).toEqual([]);
  });
});

describe("continue or new take", () => {
  test.each([
    // [audio.wav's format, note shown]
    [{ sample_rate: 48000, channels: 2 }, null],
    [
      { sample_rate: 44100, channels: 1 },
      "A new take started instead of continuing: the microphone records 48 kHz stereo, the earlier audio is 44.1 kHz mono. The earlier 1:30 of audio is kept as audio_20240307_100001.wav, listed under Earlier takes.",
    ],
  ])("ContinueThatStartedANewTakeSaysSo: audio.wav in %o", async (format, note) => {
    const { s } = await renderOptics((p) => {
      p.sessions[0].audioMs = 90_000;
      p.sessions[0].format = format;
    });
    await waitFor(() => expect(screen.getByRole("timer").textContent).toBe("1:30"));
    fireEvent.click(button("Record"));
    const dialog = within(await screen.findByRole("dialog", { name: "This session already has a recording" }));
    expect(
      dialog.getByText(/Continuing works only when the microphone records in the same format/).textContent,
    ).toContain(format.sample_rate === 44100 ? "(44.1 kHz mono)" : "(48 kHz stereo)");
    fireEvent.click(dialog.getByRole("button", { name: "Continue this recording" }));
    await waitFor(() => expect(button(/Pause/)).toBeTruthy());
    if (note === null) {
      await new Promise((r) => setTimeout(r, 30));
      expect(screen.queryByTestId("take-note")).toBeNull();
      expect(s.takes ?? []).toEqual([]);
    } else {
      await waitFor(() => expect(screen.getByTestId("take-note").textContent).toBe(note));
      const takes = within(screen.getByRole("region", { name: /Earlier takes/ }));
      await waitFor(() => expect(takes.getByText("audio_20240307_100001.wav")).toBeTruthy());
      await waitFor(() => expect(takes.getByTestId("take-length").textContent).toBe("1:30"));
    }
  });

  test("an earlier take plays in a player of its own and opens its folder", async () => {
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", {}, 60_000);
    s.takes = [
      { name: "audio_20240307_090000_2.wav", ms: 5_000 },
      { name: "audio_20240307_090000.wav", ms: 65_000 },
    ];
    p.files.set(`${p.dir(s)}/audio_20240307_090000.wav`, silentWav(65));
    await renderSession(p, s);
    const takes = within(await screen.findByRole("region", { name: /Earlier takes/ }));
    expect(takes.getByText(/belong to the current take/)).toBeTruthy();
    // In the order they were moved aside.
    await waitFor(() =>
      expect(takes.getAllByTestId("take-length").map((e) => e.textContent)).toEqual(["1:05", "0:05"]),
    );
    fireEvent.click(takes.getByRole("button", { name: "Play audio_20240307_090000.wav" }));
    const player = await takes.findByRole("group", { name: "Player" });
    expect(player.querySelector("audio")!.getAttribute("src")).toContain(
      encodeURIComponent(`${p.dir(s)}/audio_20240307_090000.wav`),
    );
    fireEvent.click(takes.getAllByRole("button", { name: "Show in folder" })[0]);
    await waitFor(() =>
      expect(p.argsOf("reveal_in_folder")).toEqual([{ path: `${p.dir(s)}/audio_20240307_090000.wav` }]),
    );
  });

  test("archive names are recognised as the recorder and the import write them, oldest first", () => {
    const e = (name: string, isFile = true) => ({ name, isFile, isDirectory: !isFile, isSymlink: false });
    expect(
      archivedTakes([
        e("audio.wav"),
        e("audio_20240307_090000_2.wav"),
        e("audio_20240101_120000.wav"),
        e("audio_20240307_090000.wav"),
        e("audio_2024.wav"),
        e("audio_20240307_090000.wav.part"),
        e("audio_20240102_000000.wav", false),
      ]).map((t) => t.name),
    ).toEqual(["audio_20240101_120000.wav", "audio_20240307_090000.wav", "audio_20240307_090000_2.wav"]);
  });
});

describe("a take that ended without Stop", () => {
  const start = { t: "recording_start", timestamp_ms: 0, sample_rate: 48000, channels: 2, sample_format: "F32" };
  test.each<[string, JsonValue[], boolean]>([
    ["no take", [], false],
    ["stopped", [start, { t: "recording_stop", timestamp_ms: 9000 }], false],
    ["started only", [start, { t: "marker", timestamp_ms: 4000, marker: "📍", note: "" }], true],
    [
      "resumed after a stop",
      [start, { t: "recording_stop", timestamp_ms: 9000 }, { t: "recording_resume", timestamp_ms: 9000 }],
      true,
    ],
    ["paused", [start, { t: "recording_pause", timestamp_ms: 3000 }], true],
    [
      "replaced by an import",
      [
        start,
        {
          t: "audio_import",
          timestamp_ms: 0,
          source: "a.mp3",
          duration_ms: 1,
          archived_previous: "audio_20240307_090000.wav",
        },
      ],
      false,
    ],
  ])("%s", (_, events, interrupted) => {
    expect(endedWithoutStop(readEventLog(events))).toBe(interrupted);
  });

  test("InterruptedTakeIsNoticedOnOpening, with the time the audio reaches", async () => {
    const { p } = await renderOptics((p) => {
      p.sessions[0].audioMs = 832_000;
      p.sessions[0].events.push(start);
    });
    await waitFor(() =>
      expect(screen.getByTestId("interrupted").textContent).toContain(
        "The last recording ended without Stop at 13:52 (the program was closed or stopped). Everything up to then is saved.",
      ),
    );
    // A take recorded and stopped here afterwards ends that story, though the log as loaded does not say so.
    fireEvent.click(button("Record"));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Start a new take" }));
    await waitFor(() => expect(button(/Pause/)).toBeTruthy());
    expect(screen.queryByTestId("interrupted")).toBeNull();
    p.advance(4_000);
    settle();
    fireEvent.click(button("Stop"));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Stop recording" }));
    await waitFor(() => expect(screen.getByTestId("rec-state").textContent).toBe("Recorded"));
    expect(screen.queryByTestId("interrupted")).toBeNull();
  });

  test("a take of this session still running (the page was reloaded) is not called ended", async () => {
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", {}, 832_000);
    s.events.push(start);
    p.current = s;
    p.take = s;
    p.recorder = { is_recording: true, is_paused: false, elapsed_ms: 832_000, sample_rate: 48000, channels: 2 };
    await renderSession(p, s);
    await waitFor(() => expect(screen.getByTestId("rec-state").textContent).toBe("Recording"));
    expect(screen.queryByTestId("interrupted")).toBeNull();
  });
});

describe("where things sit", () => {
  test("the controls, the level, Mark and the note share the side column; the slides lead the main column", async () => {
    const { p } = await renderOptics();
    fireEvent.click(button("Record"));
    await screen.findByRole("meter", { name: "Input level" });
    const side = document.querySelector(".session-side")!;
    for (const el of [
      screen.getByRole("group", { name: "Recording controls" }),
      screen.getByRole("timer"),
      screen.getByRole("meter", { name: "Input level" }),
      screen.getByRole("button", { name: /^Mark/ }),
      screen.getByRole("textbox", { name: "Note" }),
    ])
      expect(side.contains(el)).toBe(true);
    const main = screen.getByRole("main");
    expect(main.contains(screen.getByRole("group", { name: "Recording controls" }))).toBe(false);
    expect(main.querySelector("section.place")!.getAttribute("data-place")).toBe("slides");
    expect(recordingCalls(p)).toEqual(["start_recording"]);
  });
});

describe("markers", () => {
  test("an entry of the marker list plays the recording from there", async () => {
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", {}, 600_000);
    s.events.push({ t: "marker", timestamp_ms: 42_000, marker: "⭐", note: "on the exam" });
    p.files.set(`${p.dir(s)}/audio.wav`, silentWav(600));
    await renderSession(p, s);
    const markers = within(screen.getByRole("complementary", { name: "Markers" }));
    fireEvent.click(await markers.findByRole("button", { name: /on the exam/ }));
    await waitFor(() =>
      expect((screen.getByRole("slider", { name: "Position in the recording" }) as HTMLInputElement).value).toBe(
        "42000",
      ),
    );
  });

  test("NoteIsStampedWhereItsTypingBegan, not at Enter", async () => {
    const { p, s } = await renderOptics();
    fireEvent.click(button("Record"));
    await waitFor(() => expect(button(/Pause/)).toBeTruthy());
    p.advance(10_000);
    const field = screen.getByRole("textbox", { name: "Note" }) as HTMLInputElement;
    expect(document.getElementById(field.getAttribute("aria-describedby")!)!.textContent).toMatch(
      /at the moment you began typing it/,
    );
    fireEvent.input(field, { target: { value: "S" } });
    p.advance(6_000);
    fireEvent.input(field, { target: { value: "Snell" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() => expect(s.events).toEqual([{ t: "marker", timestamp_ms: 10_000, marker: "📍", note: "Snell" }]));
    // The next note begins where its own typing begins.
    p.advance(3_000);
    fireEvent.input(field, { target: { value: "next" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() =>
      expect(s.events.at(-1)).toEqual({ t: "marker", timestamp_ms: 19_000, marker: "📍", note: "next" }),
    );
  });

  test("MWithoutTakeOrAudioSaysWhyNothingWasMarked", async () => {
    const { s } = await renderOptics();
    fireEvent.keyDown(document.body, { key: "m" });
    await waitFor(() => expect(screen.getByTestId("marker-error").textContent).toMatch(/no recording yet/));
    expect(s.events).toEqual([]);
  });
});

const pdfDoc = (id: string, title: string): Document => ({
  id,
  title,
  original_filename: `${title}.pdf`,
  pdf_filename: `${title}.pdf`,
  kind: "pdf",
  viewable: true,
  error: null,
});

describe("keys", () => {
  test("ArrowsFollowOneRule: slides in a session with a deck, the player while it has the focus", async () => {
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", { documents: [pdfDoc("doc_0", "Week1")] }, 600_000);
    p.files.set(`${p.dir(s)}/audio.wav`, silentWav(600));
    const f = fakeEngines([{ text: ["One"] }, { text: ["Two"] }, { text: ["Three"] }]);
    window.location.hash = routeHash({ name: "session", course: "Physics", sessionId: s.meta.session_id });
    const model = new AppModel(createServices(p, p.audioProbe, p.dataFiles), window, f.engines);
    render(<App model={model} />);
    await model.start();
    const shown = () => document.querySelector(".slide-page")?.getAttribute("data-page");
    const position = () =>
      (screen.getByRole("slider", { name: "Position in the recording" }) as HTMLInputElement).value;
    await waitFor(() => expect(shown()).toBe("1"));
    await screen.findByRole("group", { name: "Player" });
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    await waitFor(() => expect(shown()).toBe("2"));
    expect(position()).toBe("0");
    const play = screen.getByRole("button", { name: "Play" });
    expect(screen.getByRole("button", { name: "Forward 5 seconds" }).title).toMatch(/while the player has the focus/);
    fireEvent.keyDown(play, { key: "ArrowRight" });
    await waitFor(() => expect(position()).toBe("5000"));
    expect(shown()).toBe("2");
    // The thumbnail strip is one stop for Tab; arrows move inside it, one slide a press.
    const thumbs = within(screen.getByRole("list", { name: "Slides" }));
    expect(thumbs.getAllByRole("button").map((b) => b.tabIndex)).toEqual([-1, 0, -1]);
    fireEvent.keyDown(thumbs.getByRole("button", { name: "Slide 2" }), { key: "ArrowRight" });
    await waitFor(() => expect(shown()).toBe("3"));
  });
});

describe("one time scale", () => {
  test("WaveformAndPlayheadShareTheTimelineScale when a marker lies past the audio's end", async () => {
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", {}, 60_000);
    s.events.push({ t: "marker", timestamp_ms: 120_000, marker: "📍", note: "" });
    p.files.set(`${p.dir(s)}/audio.wav`, silentWav(60));
    await renderSession(p, s);
    await screen.findByRole("group", { name: "Player" });
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    fireEvent.keyDown(document.body, { key: "ArrowRight" });
    await waitFor(() =>
      expect(document.querySelector(".waveform")!.getAttribute("data-played")).toBe((15_000 / 120_000).toFixed(4)),
    );
    const left = (document.querySelector(".lane-playhead") as HTMLElement).style.left;
    expect(left).toContain(`* ${15_000 / 120_000})`);
  });

  test("slide changes too close to label apart fold into one count", () => {
    const at = (ms: number) => ({ atMs: ms });
    expect(foldClose([at(0), at(1000), at(2000), at(60_000), at(200_000)], 5000).map((g) => g.items.length)).toEqual([
      3, 1, 1,
    ]);
    // A run is judged from its first item, where its label stands: judged neighbour to neighbour,
    // evenly spaced changes chained into one label at the start of the lecture.
    expect(foldClose([at(0), at(4000), at(8000), at(12_000)], 5000).map((g) => g.items.length)).toEqual([2, 2]);
  });

  test("a 3-hour lecture's 40 slide changes spread along the lane instead of folding into one count at 0:00", async () => {
    const hours3 = 3 * 3600_000;
    const p = new FakeProgram();
    const s = p.add("Physics", "Optics", {}, hours3);
    for (let k = 0; k < 40; k++)
      s.events.push({ t: "slide_change", timestamp_ms: (k * hours3) / 40, slide_page: k + 1 });
    p.files.set(`${p.dir(s)}/audio.wav`, silentWav(60));
    await renderSession(p, s);
    await screen.findByRole("group", { name: "Player" });
    const labels = await waitFor(() => {
      const l = [...document.querySelectorAll<HTMLElement>(".lane-slides .lane-item")];
      expect(l.length).toBeGreaterThan(1);
      return l;
    });
    const lefts = labels.map((l) => Number(l.dataset.at));
    // Labels from the start to the end of the lane, none standing for most of the lecture.
    expect(Math.min(...lefts)).toBe(0);
    expect(Math.max(...lefts)).toBeGreaterThan(90);
    for (const l of labels)
      expect(l.textContent!.startsWith("+") ? Number(l.textContent!.slice(1).match(/^\d+/)![0]) : 1).toBeLessThan(5);
  });
});
