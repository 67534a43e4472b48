// The live session screen: opening, recording with pause and resume, the timer, markers and
// notes, importing audio, and what it refuses while a take runs elsewhere.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { describe, expect, test } from "vitest";
import { FakeProgram, renderApp, renderOptics } from "./render";

const controls = () => within(screen.getByRole("group", { name: "Recording controls" }));
const timer = () => screen.getByRole("timer").textContent;
const press = (key: string, target: Element = document.body) => fireEvent.keyDown(target, { key });

describe("opening", () => {
  test("makes the session current once and lists its markers from the event log", async () => {
    const { p, s } = await renderOptics((p) => {
      p.sessions[0].events.push({
        t: "recording_start",
        timestamp_ms: 0,
        sample_rate: 48000,
        channels: 2,
        sample_format: "F32",
      });
      p.sessions[0].events.push({ t: "marker", timestamp_ms: 61_000, marker: "⭐", note: "Snell's law" });
    });
    expect(p.argsOf("open_session")).toEqual([{ course: "Physics", sessionId: s.meta.session_id }]);
    const markers = within(screen.getByRole("complementary", { name: "Markers" }));
    await waitFor(() => expect(markers.getByRole("listitem").textContent).toBe("1:01⭐Snell's law"));
  });

  test("a refusal shows the program's text with a way to try again", async () => {
    const p = new FakeProgram();
    p.fail("open_session", "Permission denied (os error 13)");
    await renderApp(p, { name: "session", course: "Physics", sessionId: "locked" });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("Permission denied (os error 13)"));
    expect(screen.getByRole("button", { name: "Try again" })).toBeTruthy();
  });

  test("a session that is gone says so in plain words, without the program's path", async () => {
    const p = new FakeProgram();
    p.fail("open_session", "session not found: /home/student/Tessaverdin/Physics/gone");
    await renderApp(p, { name: "session", course: "Physics", sessionId: "gone" });
    await waitFor(() => expect(screen.getByRole("alert").textContent).toBe("This session was deleted."));
    expect(document.body.textContent).not.toContain("/home/student");
    expect(screen.queryByRole("button", { name: "Try again" })).toBeNull();
  });

  test("while a take runs in another session it is not opened, and opens once that take stops", async () => {
    const p = new FakeProgram();
    const rec = p.add("Physics", "Optics");
    const other = p.add("Physics", "Waves");
    p.current = rec;
    p.take = rec;
    p.recorder = { is_recording: true, is_paused: false, elapsed_ms: 0, sample_rate: 48000, channels: 2 };
    const { model, started } = await renderApp(p, {
      name: "session",
      course: "Physics",
      sessionId: other.meta.session_id,
    });
    await started;
    await waitFor(() => expect(screen.getByRole("alert").textContent).toContain("A recording is running in “Optics”"));
    expect(p.argsOf("open_session")).toEqual([]);
    await model.recorder.stop();
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Waves"));
    expect(p.argsOf("open_session")).toEqual([{ course: "Physics", sessionId: other.meta.session_id }]);
  });
});

describe("recording", () => {
  test("record, pause with P, resume, stop after confirming: the timer follows the program's position", async () => {
    const { p } = await renderOptics();
    fireEvent.click(controls().getByRole("button", { name: "Record" }));
    await waitFor(() => expect(controls().getByRole("button", { name: /Pause/ })).toBeTruthy());
    expect(p.argsOf("start_recording")).toEqual([{ fresh: true }]);
    p.advance(3_000);
    await waitFor(() => expect(timer()).toBe("0:03"));
    expect(screen.getByTestId("rec-state").textContent).toBe("Recording");

    press("p");
    await waitFor(() => expect(screen.getByTestId("rec-state").textContent).toBe("Paused"));
    p.advance(5_000); // paused: the program's position stands still
    await new Promise((r) => setTimeout(r, 450));
    expect(timer()).toBe("0:03");

    press("P");
    await waitFor(() => expect(screen.getByTestId("rec-state").textContent).toBe("Recording"));
    p.advance(2_000);
    await waitFor(() => expect(timer()).toBe("0:05"));

    fireEvent.click(controls().getByRole("button", { name: "Stop" }));
    const dialog = within(screen.getByRole("dialog", { name: "Stop recording?" }));
    fireEvent.click(dialog.getByRole("button", { name: "Keep recording" }));
    expect(p.argsOf("stop_recording")).toEqual([]);
    fireEvent.click(controls().getByRole("button", { name: "Stop" }));
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Stop recording" }));
    await waitFor(() => expect(screen.getByText("Recording saved: 0:05.")).toBeTruthy());
    expect(timer()).toBe("0:05");
    expect(screen.getByTestId("rec-state").textContent).toBe("Recorded");
    expect(p.calls.filter((c) => /^(start|pause|resume|stop)_recording$/.test(c.cmd)).map((c) => c.cmd)).toEqual([
      "start_recording",
      "pause_recording",
      "resume_recording",
      "stop_recording",
    ]);
  });

  test.each([
    ["Continue this recording", false],
    ["Start a new take", true],
  ])("with a take in audio.wav, Record asks first: %s sends fresh %s", async (choice, fresh) => {
    const { p } = await renderOptics((p) => (p.sessions[0].audioMs = 90_000));
    await waitFor(() => expect(timer()).toBe("1:30"));
    fireEvent.click(controls().getByRole("button", { name: "Record" }));
    const dialog = within(await screen.findByRole("dialog", { name: "This session already has a recording" }));
    expect(dialog.getByText(/holds 1:30 of audio/)).toBeTruthy();
    fireEvent.click(dialog.getByRole("button", { name: choice }));
    await waitFor(() => expect(p.argsOf("start_recording")).toEqual([{ fresh }]));
    await waitFor(() => expect(timer()).toBe(fresh ? "0:00" : "1:30"));
  });

  test("cancelling the question starts nothing", async () => {
    const { p } = await renderOptics((p) => (p.sessions[0].audioMs = 90_000));
    fireEvent.click(controls().getByRole("button", { name: "Record" }));
    fireEvent.click(within(await screen.findByRole("dialog")).getByRole("button", { name: "Cancel" }));
    expect(p.argsOf("start_recording")).toEqual([]);
    expect((controls().getByRole("button", { name: "Record" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test.each([
    "no default input device",
    "Device or resource busy (os error 16)",
    "creating wav: No space left on device (os error 28)",
  ])("a failed start shows %s at the controls and Record works again", async (text) => {
    const { p } = await renderOptics();
    p.fail("start_recording", text);
    fireEvent.click(controls().getByRole("button", { name: "Record" }));
    await waitFor(() => expect(screen.getByTestId("record-error").textContent).toBe(text));
    const record = controls().getByRole("button", { name: "Record" }) as HTMLButtonElement;
    expect(record.disabled).toBe(false);
    p.restore("start_recording");
    fireEvent.click(record);
    await waitFor(() => expect(controls().getByRole("button", { name: /Pause/ })).toBeTruthy());
    expect(screen.queryByTestId("record-error")).toBeNull();
  });

  test("P does nothing while no take runs, and nothing while typing in the note field", async () => {
    const { p } = await renderOptics();
    press("p");
    fireEvent.click(controls().getByRole("button", { name: "Record" }));
    await waitFor(() => expect(controls().getByRole("button", { name: /Pause/ })).toBeTruthy());
    press("p", screen.getByRole("textbox", { name: "Note" }));
    await new Promise((r) => setTimeout(r, 50));
    expect(p.argsOf("pause_recording")).toEqual([]);
  });
});

describe("markers and notes", () => {
  const markers = () => within(screen.getByRole("complementary", { name: "Markers" }));

  test("M sets a 📍 marker at the current position; another symbol can be chosen", async () => {
    const { p, s } = await renderOptics();
    fireEvent.click(controls().getByRole("button", { name: "Record" }));
    await waitFor(() => expect(controls().getByRole("button", { name: /Pause/ })).toBeTruthy());
    p.advance(12_500);
    press("m");
    await waitFor(() => expect(markers().getAllByRole("listitem")).toHaveLength(1));
    fireEvent.click(screen.getByRole("radio", { name: "Question" }));
    p.advance(1_000);
    press("M");
    await waitFor(() => expect(markers().getAllByRole("listitem")).toHaveLength(2));
    expect(s.events).toEqual([
      { t: "marker", timestamp_ms: 12_500, marker: "📍", note: "" },
      { t: "marker", timestamp_ms: 13_500, marker: "❓", note: "" },
    ]);
    expect(
      markers()
        .getAllByRole("listitem")
        .map((li) => li.textContent),
    ).toEqual(["0:12📍(no note)", "0:13❓(no note)"]);
  });

  test("Enter in the note field stamps the note at the current position and clears the field; M typed there is text", async () => {
    const { p, s } = await renderOptics();
    fireEvent.click(controls().getByRole("button", { name: "Record" }));
    await waitFor(() => expect(controls().getByRole("button", { name: /Pause/ })).toBeTruthy());
    p.advance(42_000);
    const field = screen.getByRole("textbox", { name: "Note" }) as HTMLInputElement;
    press("m", field);
    fireEvent.input(field, { target: { value: "Maxwell's equations on the exam" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() =>
      expect(s.events).toEqual([
        { t: "marker", timestamp_ms: 42_000, marker: "📍", note: "Maxwell's equations on the exam" },
      ]),
    );
    await waitFor(() => expect(field.value).toBe(""));
    expect(markers().getByRole("listitem").textContent).toBe("0:42📍Maxwell's equations on the exam");
  });

  test("a failed append shows its text and keeps the note in the field", async () => {
    const { p, s } = await renderOptics();
    p.fail("append_event", "opening /home/student/Tessaverdin/Physics/x/events.jsonl");
    const field = screen.getByRole("textbox", { name: "Note" }) as HTMLInputElement;
    fireEvent.input(field, { target: { value: "a thought worth keeping" } });
    fireEvent.keyDown(field, { key: "Enter" });
    await waitFor(() =>
      expect(screen.getByTestId("marker-error").textContent).toBe(
        "opening /home/student/Tessaverdin/Physics/x/events.jsonl",
      ),
    );
    expect(field.value).toBe("a thought worth keeping");
    expect(s.events).toEqual([]);
    expect(markers().queryAllByRole("listitem")).toHaveLength(0);
  });

  test("after the take, a marker goes where the program says the position is", async () => {
    const { p, s } = await renderOptics((p) => {
      p.recorder = { is_recording: false, is_paused: false, elapsed_ms: 0, sample_rate: 0, channels: 0 };
    });
    p.answer("current_time_ms", () => 7_000);
    press("m");
    await waitFor(() => expect(s.events).toEqual([{ t: "marker", timestamp_ms: 7_000, marker: "📍", note: "" }]));
  });

  test("the markers list shows loading, then an event log that cannot be read, with a retry", async () => {
    await renderOptics((p) => {
      p.hold("read_events");
      p.fail("read_events", "stream did not contain valid UTF-8");
    }).then(async ({ p }) => {
      expect(markers().getByRole("status").textContent).toBe("Loading markers…");
      p.release("read_events");
      await waitFor(() =>
        expect(markers().getByRole("alert").textContent).toContain("stream did not contain valid UTF-8"),
      );
      p.restore("read_events");
      fireEvent.click(markers().getByRole("button", { name: "Try again" }));
      await waitFor(() => expect(markers().getByText(/No markers yet/)).toBeTruthy());
    });
  });
});

describe("importing audio", () => {
  test("the chosen file is imported with a busy state, and the result tells where the earlier take went", async () => {
    const { p } = await renderOptics((p) => {
      p.sessions[0].audioMs = 5_000;
      p.answer("plugin:dialog|open", () => "/home/student/lecture.mp3");
      p.hold("import_audio");
    });
    fireEvent.click(controls().getByRole("button", { name: "Import audio file…" }));
    await waitFor(() => expect(controls().getByRole("button", { name: "Importing…" })).toBeTruthy());
    expect((controls().getByRole("button", { name: "Record" }) as HTMLButtonElement).disabled).toBe(true);
    expect(p.argsOf("import_audio")).toEqual([{ sourcePath: "/home/student/lecture.mp3" }]);
    const opts = p.argsOf("plugin:dialog|open")[0].options as {
      multiple?: boolean;
      filters: { extensions: string[] }[];
    };
    expect(opts.multiple).toBeFalsy();
    expect(opts.filters[0].extensions).toEqual(expect.arrayContaining(["wav", "mp3", "flac", "ogg", "m4a"]));
    p.release("import_audio");
    await waitFor(() =>
      expect(
        screen.getByText("Imported 10:00 of audio. The earlier recording is kept as audio_20240307_090000.wav."),
      ).toBeTruthy(),
    );
    await waitFor(() => expect(timer()).toBe("10:00"));
  });

  test("a refusal shows the program's whole text and Import works again", async () => {
    const text = "unsupported or unreadable audio file (end of file): Invalid data found when processing input";
    await renderOptics((p) => {
      p.answer("plugin:dialog|open", () => "/home/student/notes.txt");
      p.fail("import_audio", text);
    });
    fireEvent.click(controls().getByRole("button", { name: "Import audio file…" }));
    await waitFor(() => expect(screen.getByTestId("import-error").textContent).toBe(text));
    expect((controls().getByRole("button", { name: "Import audio file…" }) as HTMLButtonElement).disabled).toBe(false);
  });

  test("cancelling the dialog imports nothing", async () => {
    const { p } = await renderOptics();
    fireEvent.click(controls().getByRole("button", { name: "Import audio file…" }));
    await new Promise((r) => setTimeout(r, 20));
    expect(p.argsOf("import_audio")).toEqual([]);
  });
});
