// Transcription on the session screen: which model will be used, the cloud back end and why it
// cannot start, start and stop, progress with the time left, how a job ends, refusals, a job that
// keeps running while the student is elsewhere, and the token hand-off.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { afterEach, beforeEach, describe, expect, test, vi } from "vitest";
import { answerTokenRequests, type SignIn } from "../src/api/auth";
import { createApi } from "../src/api/commands";
import { stubMedia } from "./media";
import { FakeProgram, renderApp, renderOptics } from "./render";

const onSession = (setup: (p: FakeProgram) => void = (p) => p.models.add("ggml-base.en.bin")) =>
  renderOptics(setup, 75000);

const panel = () => within(screen.getByRole("region", { name: "Transcription" }));
const startButton = () => panel().getByRole("button", { name: "Start transcription" }) as HTMLButtonElement;
const bar = () => panel().getByRole("progressbar", { name: "Transcription progress" });

let disposers: (() => void)[] = [];
beforeEach(() => stubMedia());
afterEach(() => {
  disposers.forEach((d) => d());
  disposers = [];
});

describe("before a job", () => {
  test.each<[string, string[], string]>([
    ["base.en when it is there", ["ggml-small.en.bin", "ggml-base.en.bin"], "Uses ggml-base.en.bin"],
    ["else the first other downloaded model", ["ggml-medium.en.bin", "ggml-small.en.bin"], "Uses ggml-small.en.bin"],
  ])("the local back end names the model file: %s", async (_, names, text) => {
    await onSession((p) => names.forEach((n) => p.models.add(n)));
    await waitFor(() => expect(panel().getByTestId("model-in-use").textContent).toBe(text));
  });

  test("with no model downloaded it says so and links to the models screen", async () => {
    await onSession(() => {});
    await waitFor(() =>
      expect(panel().getByTestId("model-in-use").textContent).toBe(
        "No speech model is downloaded yet. Download one on the Models screen.",
      ),
    );
    expect(panel().getByRole("link", { name: "Download one on the Models screen" }).getAttribute("href")).toBe(
      "#/models",
    );
  });

  test("a cloud preference is preselected, and the cloud cannot start without sign-in, saying why", async () => {
    await onSession((p) => {
      p.models.add("ggml-base.en.bin");
      p.provider = "deepgram";
    });
    const cloud = await waitFor(() => {
      const r = panel().getByRole("radio", { name: /Cloud/ }) as HTMLInputElement;
      expect(r.checked).toBe(true);
      return r;
    });
    expect(cloud.closest("label")!.textContent).toContain("signing in is not available in this build");
    expect(startButton().disabled).toBe(true);
    fireEvent.click(panel().getByRole("radio", { name: /This computer/ }));
    expect(startButton().disabled).toBe(false);
  });

  test("without audio there is nothing to start", async () => {
    await onSession((p) => {
      p.models.add("ggml-base.en.bin");
      p.sessions[0].audioMs = 0;
    });
    await waitFor(() =>
      expect(panel().getByText("Record or import audio first: there is nothing to transcribe yet.")).toBeTruthy(),
    );
    expect(startButton().disabled).toBe(true);
  });

  test("a take running in this session blocks transcribing it until it stops", async () => {
    await onSession((p) => {
      p.models.add("ggml-base.en.bin");
      p.current = p.take = p.sessions[0];
      p.recorder = { is_recording: true, is_paused: false, elapsed_ms: 5000, sample_rate: 16000, channels: 1 };
    });
    await waitFor(() => expect(panel().getByText("Stop the recording before transcribing it.")).toBeTruthy());
    expect(startButton().disabled).toBe(true);
  });

  test("the program's refusal is shown where the student started", async () => {
    const { p } = await onSession();
    p.fail(
      "start_transcription",
      "No Whisper model found. Open Models… and download one (ggml-base.en.bin recommended).",
    );
    fireEvent.click(await waitFor(() => startButton()));
    await waitFor(() =>
      expect(panel().getByTestId("transcription-error").textContent).toBe(
        "No Whisper model found. Open Models… and download one (ggml-base.en.bin recommended).",
      ),
    );
  });

  test("transcribing a session that has a transcript asks first, since the new lines come beside the old", async () => {
    const { p } = await onSession((p) => {
      p.models.add("ggml-base.en.bin");
      p.sessions[0].events.push({ t: "transcript", timestamp_ms: 0, end_ms: 1000, text: "Old.", source: "whisper" });
    });
    fireEvent.click(await waitFor(() => startButton()));
    const dialog = within(screen.getByRole("dialog", { name: "Transcribe again?" }));
    expect(dialog.getByText(/already has 1 transcript line/)).toBeTruthy();
    fireEvent.click(dialog.getByRole("button", { name: "Cancel" }));
    expect(p.argsOf("start_transcription")).toEqual([]);
    fireEvent.click(startButton());
    fireEvent.click(within(screen.getByRole("dialog")).getByRole("button", { name: "Transcribe again" }));
    await waitFor(() =>
      expect(p.argsOf("start_transcription")).toEqual([{ backend: "whisper", clerkToken: null, proxyUrl: null }]),
    );
  });
});

describe("a running job", () => {
  test("shows progress with the time left from the progress events, then the lines it wrote and that it is done", async () => {
    let clock = 0;
    vi.spyOn(performance, "now").mockImplementation(() => clock);
    const { p, model } = await onSession();
    disposers.push(() => model.transcription.dispose());
    fireEvent.click(await waitFor(() => startButton()));
    await waitFor(() =>
      expect(p.argsOf("start_transcription")).toEqual([{ backend: "whisper", clerkToken: null, proxyUrl: null }]),
    );
    await waitFor(() => expect(bar().getAttribute("aria-valuetext")).toBe("Preparing the audio…"));

    p.emit("whisper-transcribe-progress", { current_ms: 0, done: false, total_ms: 75000 });
    await waitFor(() =>
      expect(bar().getAttribute("aria-valuetext")).toBe("0:00 of 1:15 transcribed · estimating time left…"),
    );
    clock = 10000;
    p.current!.events.push({
      t: "transcript",
      timestamp_ms: 1000,
      end_ms: 3000,
      text: "Light bends.",
      source: "whisper",
    });
    p.emit("whisper-transcribe-progress", { current_ms: 30000, done: false, total_ms: 75000 });
    await waitFor(() =>
      expect(bar().getAttribute("aria-valuetext")).toBe("0:30 of 1:15 transcribed · about 15 seconds left"),
    );
    expect(bar().getAttribute("aria-valuenow")).toBe("40");
    await waitFor(() =>
      expect(screen.getByRole("list", { name: "Transcript lines" }).textContent).toContain("Light bends."),
    );

    p.emit("whisper-transcribe-progress", { current_ms: 75000, done: false, total_ms: 75000 });
    p.emit("whisper-transcribe-progress", { current_ms: 75000, done: true, total_ms: 75000 });
    p.job = null;
    await waitFor(
      () =>
        expect(panel().getByTestId("transcription-outcome").textContent).toBe(
          "Transcription finished: 1 line in the transcript.",
        ),
      { timeout: 3000 },
    );
    expect(startButton()).toBeTruthy();
  });

  test("the finished line counts the lines of the end: never before they are read, never from a read that answers late", async () => {
    const { p, model } = await onSession();
    disposers.push(() => model.transcription.dispose());
    // Each read of the log takes what the log holds when it is asked; the read asked while the
    // job still runs answers only after the one asked at its end.
    const late: (() => void)[] = [];
    let slow = false;
    p.answer("read_events", async () => {
      const now = [...p.current!.events];
      if (slow) await new Promise<void>((go) => late.push(go));
      return now;
    });
    fireEvent.click(await waitFor(() => startButton()));
    await waitFor(() => bar());
    slow = true;
    p.emit("whisper-transcribe-progress", { current_ms: 30000, done: false, total_ms: 75000 });
    await waitFor(() => expect(late).toHaveLength(1));
    slow = false;

    p.current!.events.push({
      t: "transcript",
      timestamp_ms: 1000,
      end_ms: 3000,
      text: "Light bends.",
      source: "whisper",
    });
    p.hold("read_events");
    p.emit("whisper-transcribe-progress", { current_ms: 75000, done: true, total_ms: 75000 });
    p.job = null;
    await waitFor(() => expect(startButton()).toBeTruthy(), { timeout: 3000 });
    expect(panel().queryByTestId("transcription-outcome")).toBeNull();
    p.release("read_events");
    await waitFor(() =>
      expect(panel().getByTestId("transcription-outcome").textContent).toBe(
        "Transcription finished: 1 line in the transcript.",
      ),
    );

    late.forEach((go) => go());
    await new Promise((r) => setTimeout(r, 50));
    expect(panel().getByTestId("transcription-outcome").textContent).toBe(
      "Transcription finished: 1 line in the transcript.",
    );
    expect(screen.getByRole("list", { name: "Transcript lines" }).textContent).toContain("Light bends.");
  });
  test("Stop ends the job and keeps what was written", async () => {
    const { p, model } = await onSession();
    disposers.push(() => model.transcription.dispose());
    fireEvent.click(await waitFor(() => startButton()));
    await waitFor(() => bar());
    p.emit("whisper-transcribe-progress", { current_ms: 30000, done: false, total_ms: 75000 });
    p.hold("stop_transcription");
    fireEvent.click(panel().getByRole("button", { name: "Stop transcription" }));
    await waitFor(() => expect(panel().getByRole("button", { name: "Stopping…" })).toBeTruthy());
    p.release("stop_transcription");
    await waitFor(() =>
      expect(panel().getByTestId("transcription-outcome").textContent).toBe(
        "Stopped at 0:30 of 1:15. The lines written so far are kept.",
      ),
    );
    expect(p.job).toBeNull();
  });

  test("a job's failure shows its text, also after the done event of a job that found no usable text", async () => {
    const { p, model } = await onSession();
    disposers.push(() => model.transcription.dispose());
    fireEvent.click(await waitFor(() => startButton()));
    await waitFor(() => bar());
    p.emit("whisper-transcribe-progress", { current_ms: 75000, done: true, total_ms: 75000 });
    p.emit("whisper-transcribe-error", { message: "Whisper finished but produced no usable text." });
    p.job = null;
    await waitFor(
      () =>
        expect(panel().getByTestId("transcription-error").textContent).toBe(
          "The transcription failed: Whisper finished but produced no usable text.",
        ),
      {
        timeout: 3000,
      },
    );
  });

  test("keeps running and showing its progress while the student is on another screen", async () => {
    const { p, model, s } = await onSession();
    disposers.push(() => model.transcription.dispose());
    fireEvent.click(await waitFor(() => startButton()));
    await waitFor(() => bar());
    model.router.go({ name: "models" });
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Speech models"));
    p.emit("whisper-transcribe-progress", { current_ms: 60000, done: false, total_ms: 75000 });
    model.router.go({ name: "session", course: "Physics", sessionId: s.meta.session_id });
    await waitFor(() => expect(bar().getAttribute("aria-valuetext")).toMatch(/^1:00 of 1:15 transcribed/));
    expect(p.argsOf("transcription_state").length).toBeGreaterThan(0);
  });

  test("a job that was running before the window opened is found and followed", async () => {
    const { model } = await onSession((p) => {
      p.models.add("ggml-base.en.bin");
      p.job = "whisper";
    });
    disposers.push(() => model.transcription.dispose());
    await waitFor(() => expect(bar()).toBeTruthy());
    expect(panel().getByRole("button", { name: "Stop transcription" })).toBeTruthy();
  });

  test("a job of another session is named, and no second one can start", async () => {
    const p = new FakeProgram();
    p.models.add("ggml-base.en.bin");
    const first = p.add("Physics", "Optics", {}, 75000);
    const second = p.add("Physics", "Waves", {}, 75000);
    const r = await renderApp(p, { name: "session", course: "Physics", sessionId: first.meta.session_id });
    disposers.push(() => r.model.transcription.dispose());
    fireEvent.click(await waitFor(() => startButton()));
    await waitFor(() => bar());
    r.model.router.go({ name: "session", course: "Physics", sessionId: second.meta.session_id });
    await waitFor(() => expect(screen.getByRole("heading", { level: 1 }).textContent).toBe("Waves"));
    await waitFor(() =>
      expect(panel().getByRole("status").textContent).toBe(
        "A transcription of “Optics” is running. One transcription runs at a time.",
      ),
    );
    expect(panel().queryByRole("button", { name: "Start transcription" })).toBeNull();
  });
});

describe("the token hand-off", () => {
  test.each<[string, SignIn, string]>([
    [
      "with a signed-in user, the fresh token",
      { available: true, reason: "", token: async () => "fresh-token" },
      "fresh-token",
    ],
    ["without sign-in, a blank answer at once", { available: false, reason: "", token: async () => null }, ""],
    [
      "when the token cannot be had, a blank answer",
      { available: true, reason: "", token: async () => Promise.reject(new Error("offline")) },
      "",
    ],
  ])("a token request is answered %s", async (_, signIn, token) => {
    const p = new FakeProgram();
    const api = createApi(p);
    const stop = answerTokenRequests(api, signIn);
    p.emit("clerk_token_request", 7);
    await waitFor(() => expect(p.argsOf("clerk_token_response")).toEqual([{ nonce: 7, token }]));
    stop();
    p.emit("clerk_token_request", 8);
    await new Promise((r) => setTimeout(r, 10));
    expect(p.argsOf("clerk_token_response")).toHaveLength(1);
  });
});
