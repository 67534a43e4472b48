// The api layer against the program's own command table and wire form.
import { readdirSync, readFileSync } from "node:fs";
import { join } from "node:path";
import { afterEach, describe, expect, test, vi } from "vitest";
import { createApi, type Api } from "../src/api/commands";
import {
  assetAudioProbe,
  assetDataFiles,
  assetUrl,
  DataFileRefusal,
  parseWavHeader,
  readAsset,
  wavDurationMs,
} from "../src/api/assets";
import { realSlideEngines } from "../src/slides/real_engines";
import { invoke, listen } from "../src/bridge";

function recording() {
  const calls: { cmd: string; args: Record<string, unknown> }[] = [];
  const api = createApi({
    invoke: async (cmd, args) => {
      calls.push({ cmd, args });
      return null;
    },
    listen: () => () => {},
  });
  return { api, calls };
}

// What each wrapper must put on the wire: the program's command name and its argument keys.
const wire: [string, (a: Api) => Promise<unknown>, Record<string, unknown>][] = [
  ["root_dir", (a) => a.rootDir(), {}],
  ["get_transcription_settings", (a) => a.getTranscriptionSettings(), {}],
  ["set_transcription_provider", (a) => a.setTranscriptionProvider("deepgram"), { provider: "deepgram" }],
  ["list_courses", (a) => a.listCourses(), {}],
  ["list_sessions", (a) => a.listSessions("Physics"), { course: "Physics" }],
  [
    "create_session",
    (a) => a.createSession("Physics", ["/x.pdf"], "Optics"),
    { course: "Physics", documentPaths: ["/x.pdf"], name: "Optics" },
  ],
  ["open_session", (a) => a.openSession("Physics", "Physics_1"), { course: "Physics", sessionId: "Physics_1" }],
  ["delete_session", (a) => a.deleteSession("Physics", "Physics_1"), { course: "Physics", sessionId: "Physics_1" }],
  ["current_session", (a) => a.currentSession(), {}],
  ["add_documents", (a) => a.addDocuments(["/y.pptx"]), { documentPaths: ["/y.pptx"] }],
  ["read_events", (a) => a.readEvents(), {}],
  [
    "append_event",
    (a) => a.appendEvent({ t: "marker", timestamp_ms: 5, marker: "📍", note: "n" }),
    { event: { t: "marker", timestamp_ms: 5, marker: "📍", note: "n" } },
  ],
  ["export_json", (a) => a.exportJson(), {}],
  ["export_markdown", (a) => a.exportMarkdown(), {}],
  ["reveal_in_folder", (a) => a.revealInFolder("/r"), { path: "/r" }],
  ["open_external_url", (a) => a.openExternalUrl("https://u"), { url: "https://u" }],
  ["detect_mcp_hosts", (a) => a.detectMcpHosts(), {}],
  ["install_mcp_connector", (a) => a.installMcpConnector("cursor"), { hostId: "cursor" }],
  ["uninstall_mcp_connector", (a) => a.uninstallMcpConnector("cursor"), { hostId: "cursor" }],
  ["start_recording", (a) => a.startRecording(false), { fresh: false }],
  ["stop_recording", (a) => a.stopRecording(), {}],
  ["pause_recording", (a) => a.pauseRecording(), {}],
  ["resume_recording", (a) => a.resumeRecording(), {}],
  ["recording_state", (a) => a.recordingState(), {}],
  ["current_time_ms", (a) => a.currentTimeMs(), {}],
  ["audio_info", (a) => a.audioInfo(), {}],
  ["import_audio", (a) => a.importAudio("/a.mp3"), { sourcePath: "/a.mp3" }],
  ["list_whisper_models", (a) => a.listWhisperModels(), {}],
  ["any_whisper_model_present", (a) => a.anyWhisperModelPresent(), {}],
  ["download_whisper_model", (a) => a.downloadWhisperModel("ggml-base.en.bin"), { modelName: "ggml-base.en.bin" }],
  ["delete_whisper_model", (a) => a.deleteWhisperModel("ggml-base.en.bin"), { modelName: "ggml-base.en.bin" }],
  ["whisper_available", (a) => a.whisperAvailable(), {}],
  [
    "start_transcription",
    (a) => a.startTranscription({ backend: "openai", clerkToken: "tok", proxyUrl: "https://p" }),
    { backend: "openai", clerkToken: "tok", proxyUrl: "https://p" },
  ],
  ["stop_transcription", (a) => a.stopTranscription(), {}],
  ["transcription_state", (a) => a.transcriptionState(), {}],
  ["clerk_token_response", (a) => a.clerkTokenResponse(3, "tok"), { nonce: 3, token: "tok" }],
  ["libreoffice_available", (a) => a.libreofficeAvailable(), {}],
  ["xfa_flattener_available", (a) => a.xfaFlattenerAvailable(), {}],
  ["persist_slide_ocr", (a) => a.persistSlideOcr("doc_0", 0, "text"), { documentId: "doc_0", page: 0, text: "text" }],
  ["backfill_slide_text", (a) => a.backfillSlideText(), {}],
  ["build_search_index", (a) => a.buildSearchIndex(), {}],
  ["search_index_status", (a) => a.searchIndexStatus(), {}],
  ["delete_search_index", (a) => a.deleteSearchIndex(), {}],
  [
    "search_hybrid",
    (a) => a.searchHybrid("eigen", { course: "Math", topK: 0, include: ["note"] }),
    { query: "eigen", course: "Math", topK: 0, include: ["note"] },
  ],
];

describe("commands", () => {
  test.each(wire)("%s goes out under the program's name and argument keys", async (cmd, run, args) => {
    const { api, calls } = recording();
    await run(api);
    expect(calls).toEqual([{ cmd, args }]);
  });

  test("every command of the program's table has a wrapper, and no wrapper names a command it lacks", () => {
    const dir = join(import.meta.dirname, "..", "..", "src", "app", "commands");
    const program = new Set<string>();
    for (const f of readdirSync(dir).filter((n) => /^commands_.*\.cpp$/.test(n))) {
      for (const m of readFileSync(join(dir, f), "utf8").matchAll(/t\.add\(\s*\{\s*"([a-z_]+)"/g)) program.add(m[1]);
    }
    expect(program.size).toBeGreaterThan(0);
    expect(new Set(wire.map(([cmd]) => cmd))).toEqual(program);
  });

  test("left-out optional arguments go out as null, which the program reads as none", async () => {
    const { api, calls } = recording();
    await api.createSession("Physics", []);
    await api.searchHybrid("q");
    await api.startTranscription({ backend: "whisper" });
    expect(calls.map((c) => c.args)).toEqual([
      { course: "Physics", documentPaths: [], name: null },
      { query: "q", course: null, topK: null, include: null },
      { backend: "whisper", clerkToken: null, proxyUrl: null },
    ]);
  });

  test("each event subscription listens to the program's event name", () => {
    const names: string[] = [];
    const api = createApi({ invoke: async () => null, listen: (e) => (names.push(e), () => {}) });
    api.onWhisperDownloadProgress(() => {});
    api.onWhisperTranscribeProgress(() => {});
    api.onWhisperTranscribeError(() => {});
    api.onIndexBuildProgress(() => {});
    api.onClerkTokenRequest(() => {});
    expect(names).toEqual([
      "whisper-download-progress",
      "whisper-transcribe-progress",
      "whisper-transcribe-error",
      "index-build-progress",
      "clerk_token_request",
    ]);
  });
});

describe("bridge", () => {
  // A message as the program's bridge script posts it: from this very window, on its origin.
  const fromBridge = (data: unknown) =>
    window.dispatchEvent(new MessageEvent("message", { data, origin: window.location.origin, source: window }));

  // The program's bridge script, as far as the page sees it: it answers each call message with a
  // reply message of the same id, from this very window.
  function answerCalls(reply: (d: { id: number; cmd: string; args: unknown }) => Record<string, unknown>) {
    const onCall = (e: MessageEvent) => {
      const d = e.data;
      if (d && d.__tv === "call") fromBridge({ __tv: "reply", id: d.id, ...reply(d) });
    };
    window.addEventListener("message", onCall);
    return () => window.removeEventListener("message", onCall);
  }

  test("a rejection arrives as an Error whose message is the program's text, unchanged", async () => {
    const stop = answerCalls((d) =>
      d.cmd === "open_session" ? { err: "session not found: /h/Tessaverdin/A/b" } : { ok: { echoed: d.args } },
    );
    try {
      await expect(invoke("open_session", { course: "A" })).rejects.toThrow(
        new Error("session not found: /h/Tessaverdin/A/b"),
      );
      await expect(invoke("root_dir", { x: 1 })).resolves.toEqual({ echoed: { x: 1 } });
    } finally {
      stop();
    }
  });

  test("a large answer given as the program's text reads as the same answer or rejection", async () => {
    const stop = answerCalls((d) =>
      d.cmd === "read_events"
        ? { text: JSON.stringify({ ok: [{ t: "marker", note: "a" }, 7] }) }
        : d.cmd === "export_json"
          ? { text: JSON.stringify({ err: "No space left on device (os error 28)" }) }
          : { text: '{"ok":[1,' },
    );
    try {
      await expect(invoke("read_events")).resolves.toEqual([{ t: "marker", note: "a" }, 7]);
      await expect(invoke("export_json")).rejects.toThrow(new Error("No space left on device (os error 28)"));
      await expect(invoke("list_courses")).rejects.toThrow(new Error("the program's answer could not be read"));
    } finally {
      stop();
    }
  });

  test("answers are matched to their calls by id, whatever order they come in", async () => {
    const held: { id: number; cmd: string }[] = [];
    const onCall = (e: MessageEvent) => {
      if (e.data?.__tv === "call") held.push(e.data);
    };
    window.addEventListener("message", onCall);
    try {
      const a = invoke("list_sessions", { course: "A" });
      const b = invoke("list_sessions", { course: "B" });
      await new Promise((r) => setTimeout(r, 20));
      for (const d of [...held].reverse()) fromBridge({ __tv: "reply", id: d.id, ok: d.id });
      const [ra, rb] = await Promise.all([a, b]);
      expect([ra, rb]).toEqual(held.map((d) => d.id));
    } finally {
      window.removeEventListener("message", onCall);
    }
  });

  test("events reach their listeners until unlistened; a throwing listener does not stop the others", async () => {
    const got: unknown[] = [];
    const stopBad = listen("index-build-progress", () => {
      throw new Error("listener bug");
    });
    const stop = listen("index-build-progress", (p) => got.push(p));
    const quiet = console.error;
    console.error = () => {};
    try {
      fromBridge({ __tv: "event", event: "index-build-progress", payload: { done: 1, label: "A", total: 2 } });
      // Not from this window: a frame or another page cannot fake an event.
      window.dispatchEvent(
        new MessageEvent("message", {
          data: { __tv: "event", event: "index-build-progress", payload: "forged" },
          origin: window.location.origin,
        }),
      );
      stop();
      fromBridge({ __tv: "event", event: "index-build-progress", payload: { done: 2, label: "A", total: 2 } });
    } finally {
      console.error = quiet;
      stopBad();
    }
    expect(got).toEqual([{ done: 1, label: "A", total: 2 }]);
  });
});

function header(
  o: { format?: number; channels?: number; rate?: number; bits?: number; data?: number; dataTag?: string } = {},
) {
  const b = new Uint8Array(44);
  const v = new DataView(b.buffer);
  const put = (at: number, s: string) => [...s].forEach((c, i) => (b[at + i] = c.charCodeAt(0)));
  put(0, "RIFF");
  put(8, "WAVE");
  put(12, "fmt ");
  v.setUint32(16, 16, true);
  v.setUint16(20, o.format ?? 1, true);
  v.setUint16(22, o.channels ?? 2, true);
  v.setUint32(24, o.rate ?? 48000, true);
  v.setUint16(34, o.bits ?? 16, true);
  put(36, o.dataTag ?? "data");
  v.setUint32(40, o.data ?? 0, true);
  return b;
}

describe("WAV header", () => {
  test.each([
    ["stereo 48 kHz, one second", header({ data: 192000 }), 1000],
    ["one frame short of a second truncates", header({ data: 191996 }), 999],
    ["mono 16 kHz import", header({ channels: 1, rate: 16000, data: 32000 * 90 }), 90000],
    ["a bare header", header({ data: 0 }), 0],
    ["sizes past 2^31 stay unsigned", header({ channels: 1, rate: 48000, data: 0xfffffff0 }), 44739242],
  ])("%s", (_, bytes, ms) => {
    const h = parseWavHeader(bytes);
    expect(h).not.toBeNull();
    expect(wavDurationMs(h!)).toBe(ms);
  });

  test.each([
    ["shorter than a header", header().subarray(0, 40)],
    ["not PCM", header({ format: 3 })],
    ["no channels", header({ channels: 0 })],
    ["rate 0", header({ rate: 0 })],
    ["another chunk before the data", header({ dataTag: "LIST" })],
  ])("%s is not measured", (_, bytes) => {
    expect(parseWavHeader(bytes)).toBeNull();
  });
});

describe("reading a file of the data root", () => {
  afterEach(() => vi.unstubAllGlobals());

  // The program's answer to every request, or a page that cannot reach it at all.
  function answering(status: number | "unreachable", body = "", headers: Record<string, string> = {}) {
    const asked: { url: string; range: string | null; cache: RequestCache | undefined }[] = [];
    vi.stubGlobal("fetch", async (url: string, init: RequestInit = {}) => {
      asked.push({ url, range: new Headers(init.headers).get("Range"), cache: init.cache });
      if (status === "unreachable") throw new TypeError("Load failed");
      return new Response(status === 204 || status === 304 ? null : body, { status, headers });
    });
    return asked;
  }
  const outcome = (p: Promise<Response | null>) =>
    p.then(
      async (r) => (r === null ? "missing" : `${r.status} ${await r.text()}`),
      (e: unknown) =>
        `throws ${e instanceof DataFileRefusal ? "refusal" : "error"}: ${e instanceof Error ? e.message : String(e)}`,
    );

  test.each<[string, number | "unreachable", string, string | undefined, string]>([
    ["a file that is there is its answer", 200, "hello", undefined, "200 hello"],
    ["a range of it likewise", 206, "ell", "bytes=1-3", "206 ell"],
    ["a missing file is missing, not a failure", 404, "no such file", undefined, "missing"],
    [
      "a range past the end of a file is an answer with no bytes",
      416,
      "range not satisfiable",
      "bytes=9-9",
      "416 range not satisfiable",
    ],
    [
      "a refusal throws the program's text",
      403,
      "path outside the asset scope\n",
      undefined,
      "throws refusal: path outside the asset scope",
    ],
    ["a refusal without a text throws its status", 500, "", undefined, "throws refusal: status 500"],
    ["416 to a whole read is no answer", 416, "", undefined, "throws refusal: status 416"],
    ["a program out of reach throws the window's error", "unreachable", "", undefined, "throws error: Load failed"],
  ])("%s", async (_, status, body, range, want) => {
    const asked = answering(status, body);
    expect(await outcome(readAsset(assetUrl("/home/u/Tessaverdin/P/S/a b.pdf"), { range }))).toBe(want);
    expect(asked).toEqual([
      {
        url: "asset://localhost/%2Fhome%2Fu%2FTessaverdin%2FP%2FS%2Fa%20b.pdf",
        range: range ?? null,
        cache: undefined,
      },
    ]);
  });

  test("each reader takes a missing file for what it means to it, and passes a refusal on", async () => {
    const path = "/home/u/Tessaverdin/P/S/Week1.pdf.text.json";
    answering(404, "no such file");
    expect(await realSlideEngines.files.readText(path)).toBeNull();
    expect(await assetDataFiles.size!(path)).toBeNull();
    expect(await assetAudioProbe.lengthOf(path)).toEqual({ kind: "none" });
    await expect(assetDataFiles.text(path)).rejects.toThrow("no such file");
    await expect(assetDataFiles.range(path, 0, 9)).rejects.toThrow("no such file");

    answering(403, "not a regular file");
    await expect(realSlideEngines.files.readText(path)).rejects.toThrow("not a regular file");
    await expect(assetDataFiles.size!(path)).rejects.toThrow("not a regular file");
    await expect(assetDataFiles.text(path)).rejects.toThrow("not a regular file");
    // The session list shows a length it cannot know as "?", not as a failure.
    expect(await assetAudioProbe.lengthOf(path)).toEqual({ kind: "unknown" });
  });

  test("the slide sidecar is read past the window's cache, since text recognition rewrites it", async () => {
    const asked = answering(200, "{}");
    await realSlideEngines.files.readText("/d/x.pdf.text.json");
    expect(asked.map((a) => a.cache)).toEqual(["no-store"]);
  });
});
