// Each take with its own things on the session screen: the marker list, the timeline and the
// transcript show the current take's lines only; an earlier take lists its own markers and notes,
// and a click plays that take's archive from the moment; a marker set while an earlier take's
// player holds the position goes to that take.
import { fireEvent, screen, waitFor, within } from "@testing-library/preact";
import { beforeEach, describe, expect, test } from "vitest";
import type { JsonValue } from "../src/api";
import { FakeProgram } from "./fake_program";
import { silentWav, stubMedia } from "./media";
import { renderSession } from "./render";

const A = "audio_20240307_090000.wav";
const start: JsonValue = {
  t: "recording_start",
  timestamp_ms: 0,
  sample_rate: 48000,
  channels: 2,
  sample_format: "F32",
};
const marker = (ms: number, note: string): JsonValue => ({ t: "marker", timestamp_ms: ms, marker: "⭐", note });
const said = (ms: number, text: string): JsonValue => ({
  t: "transcript",
  timestamp_ms: ms,
  end_ms: ms + 2000,
  text,
  source: "whisper",
});
const textNote = (id: string, ms: number, content: string): JsonValue => ({
  t: "slide_annotation",
  annotation_id: id,
  document_id: "doc_0",
  kind: "text",
  slide_page: 2,
  timestamp_ms: ms,
  geometry: { content, at: [10, 10] },
  style: { color: "#ffd54f" },
});

beforeEach(() => stubMedia());

// A session whose first take (in A, 0:09) was followed by a new take now in audio.wav (0:05).
async function twoTakes(prepare: (p: FakeProgram) => void = () => {}) {
  const p = new FakeProgram();
  prepare(p);
  const s = p.add("Physics", "Optics", {}, 5_000);
  s.events.push(
    start,
    marker(3_000, "old take's question"),
    textNote("n-old", 4_000, "Snell's law"),
    { t: "recording_stop", timestamp_ms: 9_000 },
    said(1_000, "words of the old take"),
    start,
    marker(1_000, "new take's point"),
    said(500, "words of the new take"),
    { t: "recording_stop", timestamp_ms: 5_000 },
  );
  s.takes = [{ name: A, ms: 9_000 }];
  p.files.set(`${p.dir(s)}/audio.wav`, silentWav(5));
  p.files.set(`${p.dir(s)}/${A}`, silentWav(9));
  const r = await renderSession(p, s);
  const takes = within(await screen.findByRole("region", { name: /Earlier takes/ }));
  return { ...r, takes };
}

const mainPosition = () =>
  (
    within(screen.getByRole("region", { name: "Playback" })).getByRole("slider", {
      name: "Position in the recording",
    }) as HTMLInputElement
  ).value;

describe("each take with its own things", () => {
  test("EarlierTakesMarkersNeverShowAsTheCurrentTakes: the list, timeline and transcript are the current take's", async () => {
    const { takes } = await twoTakes();
    const markers = within(screen.getByRole("complementary", { name: "Markers" }));
    await markers.findByRole("button", { name: /new take's point/ });
    expect(markers.queryByText(/old take's question/)).toBeNull();
    const transcript = screen.getByRole("region", { name: "Transcript" });
    await waitFor(() => expect(transcript.textContent).toContain("words of the new take"));
    expect(transcript.textContent).not.toContain("words of the old take");
    const timeline = screen.getByRole("region", { name: "Timeline" });
    expect(timeline.textContent).not.toContain("Snell's law");
    expect(timeline.textContent).not.toContain("old take's question");
    // The earlier take keeps its own, marker and note, in the order they were made.
    const own = within(await takes.findByRole("list", { name: `Markers and notes of ${A}` }));
    expect(own.getAllByRole("button").map((b) => b.textContent)).toEqual([
      "0:03⭐old take's question",
      "0:04✎Note on slide 2: Snell's law",
    ]);
  });

  test("AnEarlierTakesMarkerPlaysThatTakeFromItsMoment, not the current audio", async () => {
    const { takes } = await twoTakes();
    fireEvent.click(await takes.findByRole("button", { name: /old take's question/ }));
    const player = within(await takes.findByRole("group", { name: "Player" }));
    const audio = takes.getByRole("group", { name: "Player" }).querySelector("audio")!;
    expect(audio.getAttribute("src")).toContain(encodeURIComponent(A));
    await waitFor(() =>
      expect((player.getByRole("slider", { name: "Position in the recording" }) as HTMLInputElement).value).toBe(
        "3000",
      ),
    );
    expect(audio.paused).toBe(false);
    expect(mainPosition()).toBe("0");
  });

  test("PlayOnAnEarlierTakePlaysAtOnce: one click, no second one on its player", async () => {
    const { takes } = await twoTakes();
    fireEvent.click(await takes.findByRole("button", { name: `Play ${A}` }));
    const player = within(await takes.findByRole("group", { name: "Player" }));
    await waitFor(() => expect(player.getByRole("button", { name: "Pause" })).toBeTruthy());
    fireEvent.click(takes.getByRole("button", { name: `Close the player of ${A}` }));
    expect(takes.queryByRole("group", { name: "Player" })).toBeNull();
  });

  test("AClickBeforeTheTakesLengthIsReadKeepsPlaying: the length arriving does not put the player back to 0", async () => {
    let lengthRead = () => {};
    const { takes } = await twoTakes((p) => {
      const read = p.audioProbe.lengthOf;
      p.audioProbe.lengthOf = (path) =>
        path.endsWith(A) ? new Promise((done) => (lengthRead = () => done(read(path)))) : read(path);
    });
    await waitFor(() => expect(takes.getByTestId("take-length").textContent).toBe("…"));
    fireEvent.click(await takes.findByRole("button", { name: /old take's question/ }));
    await takes.findByRole("group", { name: "Player" });
    const audio = takes.getByRole("group", { name: "Player" }).querySelector("audio")!;
    await waitFor(() => expect(audio.currentTime).toBe(3));
    expect(audio.paused).toBe(false);
    lengthRead();
    await waitFor(() => expect(takes.getByTestId("take-length").textContent).toBe("0:09"));
    expect(takes.getByRole("group", { name: "Player" }).querySelector("audio")).toBe(audio);
    expect(audio.paused).toBe(false);
    expect(audio.currentTime).toBe(3);
  });

  test("AMarkerSetWhileAnEarlierTakeIsHeardGoesToThatTake; closed, M marks the current take again", async () => {
    const { s, takes } = await twoTakes();
    fireEvent.click(await takes.findByRole("button", { name: /old take's question/ }));
    await takes.findByRole("group", { name: "Player" });
    fireEvent.keyDown(document.body, { key: "m" });
    await waitFor(() =>
      expect(s.events.at(-1)).toEqual({ t: "marker", timestamp_ms: 3_000, marker: "📍", note: "", take: A }),
    );
    const own = within(takes.getByRole("list", { name: `Markers and notes of ${A}` }));
    await waitFor(() => expect(own.getAllByRole("button")).toHaveLength(3));
    const markers = within(screen.getByRole("complementary", { name: "Markers" }));
    expect(markers.getAllByRole("button").map((b) => b.textContent)).toEqual([
      expect.stringContaining("new take's point"),
    ]);

    fireEvent.click(takes.getByRole("button", { name: `Close the player of ${A}` }));
    fireEvent.keyDown(document.body, { key: "m" });
    await waitFor(() => expect(s.events.at(-1)).toEqual({ t: "marker", timestamp_ms: 0, marker: "📍", note: "" }));
    await waitFor(() => expect(markers.getAllByRole("button")).toHaveLength(2));
  });
});

describe("a take begun in the window", () => {
  test("ANewTakeStartedHereStillShowedTheEarlierMarkers until the session was opened again", async () => {
    const p = new FakeProgram();
    p.logsTakes = true;
    const s = p.add("Physics", "Optics", {}, 90_000);
    s.events.push(start, marker(3_000, "before the break"), { t: "recording_stop", timestamp_ms: 90_000 });
    p.files.set(`${p.dir(s)}/audio.wav`, silentWav(90));
    await renderSession(p, s);
    const markers = within(screen.getByRole("complementary", { name: "Markers" }));
    await markers.findByRole("button", { name: /before the break/ });
    fireEvent.click(
      within(screen.getByRole("group", { name: "Recording controls" })).getByRole("button", { name: "Record" }),
    );
    fireEvent.click(await within(await screen.findByRole("dialog")).findByRole("button", { name: "Start a new take" }));
    await waitFor(() => expect(markers.queryByText(/before the break/)).toBeNull());
    const takes = within(await screen.findByRole("region", { name: /Earlier takes/ }));
    const own = within(await takes.findByRole("list", { name: /Markers and notes of audio_/ }));
    expect(own.getByRole("button").textContent).toContain("before the break");
  });
});
