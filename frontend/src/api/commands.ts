// One typed function per command of the program and one subscription per event. Argument keys
// are the program's (camelCase); results are the records of types.ts.
import type { Transport, Unlisten } from "./transport";
import type {
  AppendableEvent,
  AudioInfo,
  Backend,
  BackfillReport,
  DownloadProgress,
  EventLine,
  ImportResult,
  IndexBuildProgress,
  IndexStatus,
  McpHost,
  Provider,
  RecordingState,
  SearchHit,
  SearchSource,
  SessionMeta,
  TokenRequestNonce,
  TranscribeError,
  TranscribeProgress,
  TranscriptionSettings,
  WhisperModelInfo,
} from "./types";

export type SearchOptions = { course?: string | null; topK?: number | null; include?: SearchSource[] | null };
export type TranscriptionRequest = { backend: Backend; clerkToken?: string | null; proxyUrl?: string | null };

export function createApi(t: Transport) {
  const call = <T>(cmd: string, args: Record<string, unknown> = {}) => t.invoke(cmd, args) as Promise<T>;
  const on =
    <T>(event: string) =>
    (handler: (payload: T) => void): Unlisten =>
      t.listen(event, handler as (payload: unknown) => void);

  return {
    // data root and settings
    rootDir: () => call<string>("root_dir"),
    getTranscriptionSettings: () => call<TranscriptionSettings>("get_transcription_settings"),
    setTranscriptionProvider: (provider: Provider) => call<null>("set_transcription_provider", { provider }),

    // courses and sessions
    listCourses: () => call<string[]>("list_courses"),
    listSessions: (course: string) => call<SessionMeta[]>("list_sessions", { course }),
    createSession: (course: string, documentPaths: string[], name?: string | null) =>
      call<SessionMeta>("create_session", { course, documentPaths, name: name ?? null }),
    openSession: (course: string, sessionId: string) => call<SessionMeta>("open_session", { course, sessionId }),
    deleteSession: (course: string, sessionId: string) => call<null>("delete_session", { course, sessionId }),
    // The current session's folder, or null.
    currentSession: () => call<string | null>("current_session"),
    addDocuments: (documentPaths: string[]) => call<SessionMeta>("add_documents", { documentPaths }),

    // the current session's event log and exports
    readEvents: () => call<EventLine[]>("read_events"),
    appendEvent: (event: AppendableEvent) => call<null>("append_event", { event }),
    exportJson: () => call<string>("export_json"),
    exportMarkdown: () => call<string>("export_markdown"),

    // outside the window
    revealInFolder: (path: string) => call<null>("reveal_in_folder", { path }),
    openExternalUrl: (url: string) => call<null>("open_external_url", { url }),
    detectMcpHosts: () => call<McpHost[]>("detect_mcp_hosts"),
    installMcpConnector: (hostId: string) => call<string>("install_mcp_connector", { hostId }),
    uninstallMcpConnector: (hostId: string) => call<null>("uninstall_mcp_connector", { hostId }),

    // recorder and audio import
    startRecording: (fresh: boolean) => call<RecordingState>("start_recording", { fresh }),
    stopRecording: () => call<RecordingState>("stop_recording"),
    pauseRecording: () => call<RecordingState>("pause_recording"),
    resumeRecording: () => call<RecordingState>("resume_recording"),
    recordingState: () => call<RecordingState>("recording_state"),
    currentTimeMs: () => call<number>("current_time_ms"),
    audioInfo: () => call<AudioInfo>("audio_info"),
    importAudio: (sourcePath: string) => call<ImportResult>("import_audio", { sourcePath }),

    // speech models
    listWhisperModels: () => call<WhisperModelInfo[]>("list_whisper_models"),
    anyWhisperModelPresent: () => call<boolean>("any_whisper_model_present"),
    downloadWhisperModel: (modelName: string) => call<string>("download_whisper_model", { modelName }),
    deleteWhisperModel: (modelName: string) => call<null>("delete_whisper_model", { modelName }),
    whisperAvailable: () => call<boolean>("whisper_available"),

    // transcription
    startTranscription: (r: TranscriptionRequest) =>
      call<null>("start_transcription", {
        backend: r.backend,
        clerkToken: r.clerkToken ?? null,
        proxyUrl: r.proxyUrl ?? null,
      }),
    stopTranscription: () => call<null>("stop_transcription"),
    // The running job's back end, or null.
    transcriptionState: () => call<Backend | null>("transcription_state"),
    clerkTokenResponse: (nonce: number, token: string) => call<null>("clerk_token_response", { nonce, token }),

    // documents and slide text
    libreofficeAvailable: () => call<boolean>("libreoffice_available"),
    xfaFlattenerAvailable: () => call<boolean>("xfa_flattener_available"),
    persistSlideOcr: (documentId: string, page: number, text: string) =>
      call<null>("persist_slide_ocr", { documentId, page, text }),
    backfillSlideText: () => call<BackfillReport>("backfill_slide_text"),

    // search index
    buildSearchIndex: () => call<IndexStatus>("build_search_index"),
    searchIndexStatus: () => call<IndexStatus>("search_index_status"),
    deleteSearchIndex: () => call<null>("delete_search_index"),
    searchHybrid: (query: string, o: SearchOptions = {}) =>
      call<SearchHit[]>("search_hybrid", {
        query,
        course: o.course ?? null,
        topK: o.topK ?? null,
        include: o.include ?? null,
      }),

    // events
    onWhisperDownloadProgress: on<DownloadProgress>("whisper-download-progress"),
    onWhisperTranscribeProgress: on<TranscribeProgress>("whisper-transcribe-progress"),
    onWhisperTranscribeError: on<TranscribeError>("whisper-transcribe-error"),
    onIndexBuildProgress: on<IndexBuildProgress>("index-build-progress"),
    onClerkTokenRequest: on<TokenRequestNonce>("clerk_token_request"),
  };
}

export type Api = ReturnType<typeof createApi>;
