// The program's records as its commands and events carry them. Field names, order and
// nullability follow the program's JSON exactly; numbers the program writes as unsigned 64-bit
// integers arrive as JS numbers (every value here stays far below 2^53).

export type JsonValue = null | boolean | number | string | JsonValue[] | { [key: string]: JsonValue };

// The transcription choice, the same three names for the provider setting and the back end.
export type Provider = "whisper" | "openai" | "deepgram";
export type Backend = Provider;

export type TranscriptionSettings = { provider: Provider };

export type DocumentKind = "pdf" | "pptx" | "ppt" | "odp" | "key" | "unknown";

// One document of a session. `pdf_filename` is empty when there is no viewable PDF.
export type Document = {
  id: string;
  title: string;
  original_filename: string;
  pdf_filename: string;
  kind: DocumentKind;
  viewable: boolean;
  error: string | null;
};

// session.json as the session commands return it. `created_at` is RFC 3339 with an offset;
// `date` is the local calendar date ("%Y-%m-%d"); `name` may be empty.
export type SessionMeta = {
  session_id: string;
  course: string;
  date: string;
  created_at: string;
  audio_file: string;
  documents: Document[];
  uuid: string;
  name: string;
};

// Why a running take stopped being saved (a full disk, a size limit, the microphone gone), and
// how much of the recording the file keeps. `text` is the program's own, for a write the text
// that Stop then reports.
export type SavingStopped = {
  reason: "disk_full" | "file_size_limit" | "wav_size_limit" | "device_gone" | "write_failed";
  text: string;
  saved_ms: number;
};

export type RecordingState = {
  is_recording: boolean;
  is_paused: boolean;
  elapsed_ms: number;
  sample_rate: number;
  channels: number;
  // Set while a take runs that no longer saves. The program always sends the key; a state made
  // by hand may leave it out.
  stopped_saving?: SavingStopped | null;
};

// `exists` is true only when audio.wav holds more than a bare header.
export type AudioInfo = {
  exists: boolean;
  duration_ms: number;
  sample_rate: number;
  channels: number;
};

// `archived_previous` is the file name the earlier audio.wav was moved to, or null.
export type ImportResult = {
  duration_ms: number;
  sample_rate: number;
  archived_previous: string | null;
};

export type WhisperModelInfo = {
  name: string;
  url: string;
  size_mb: number;
  description: string;
  downloaded: boolean;
};

export type McpHost = {
  id: string;
  name: string;
  config_path: string | null;
  installed: boolean;
  connector_installed: boolean;
  auto_install_supported: boolean;
  setup_steps: string[];
  setup_command: string | null;
};

export type BackfillReport = {
  sessions_scanned: number;
  docs_scanned: number;
  sidecars_created: number;
  sidecars_existing: number;
  failures: string[];
};

export type IndexStatus = {
  built: boolean;
  schema_version: number;
  total_chunks: number;
  transcript_chunks: number;
  slide_chunks: number;
  annotation_chunks: number;
  sessions_indexed: number;
  last_built_at: string | null;
};

export type SearchSource = "transcript" | "slide" | "highlight" | "note";

// `score` is null only when the engine gave a score that is not a finite number.
export type SearchHit = {
  source: SearchSource;
  course: string;
  session_id: string;
  doc_id: string | null;
  page: number | null;
  timestamp_ms: number | null;
  text: string;
  score: number | null;
};

// ---- events.jsonl lines, by kind ("t"). Positions are milliseconds on the recording timeline.
// The program writes every line with its keys in ascending order.

// Written by the program: the recorder and the import, the transcribers.
export type RecordingStartEvent = {
  t: "recording_start";
  timestamp_ms: number;
  sample_rate: number;
  channels: number;
  sample_format: "I8" | "I16" | "I32" | "U8" | "U16" | "F32" | "F64";
};
export type RecordingMarkEvent = {
  t: "recording_resume" | "recording_pause" | "recording_stop";
  timestamp_ms: number;
};
export type AudioImportEvent = {
  t: "audio_import";
  timestamp_ms: number;
  source: string;
  duration_ms: number;
  archived_previous: string | null;
};
// `source` names the transcriber ("whisper", "deepgram_proxy").
export type TranscriptEvent = {
  t: "transcript";
  timestamp_ms: number;
  end_ms: number;
  text: string;
  source: string;
};
export type ProgramEvent = RecordingStartEvent | RecordingMarkEvent | AudioImportEvent | TranscriptEvent;

// Written by the page through append_event. The program's readers fall back to "📍" and "" when a
// marker's emoji or note is absent.
export type MarkerEvent = {
  t: "marker";
  timestamp_ms: number;
  marker: string;
  note: string;
  // The archive of the earlier take it was set in, when a player held one (the program's readers
  // pass over this key).
  take?: string;
};
export type SlideChangeEvent = { t: "slide_change"; timestamp_ms: number; slide_page: number };
export type AnnotationKind = "highlight" | "text";
export type SlideAnnotationEvent = {
  t: "slide_annotation";
  annotation_id: string;
  document_id: string;
  kind: AnnotationKind;
  slide_page: number;
  timestamp_ms: number;
  geometry: { content?: string; [key: string]: JsonValue | undefined };
  style: { color?: string; [key: string]: JsonValue | undefined };
  // As a marker's.
  take?: string;
};
export type SlideAnnotationUpdateEvent = {
  t: "slide_annotation_update";
  annotation_id: string;
  timestamp_ms?: number;
  geometry?: { content?: string; [key: string]: JsonValue | undefined };
  style?: { color?: string; [key: string]: JsonValue | undefined };
};
export type SlideAnnotationDeleteEvent = { t: "slide_annotation_delete"; annotation_id: string; timestamp_ms?: number };
export type AppendableEvent =
  MarkerEvent | SlideChangeEvent | SlideAnnotationEvent | SlideAnnotationUpdateEvent | SlideAnnotationDeleteEvent;

// A line as read_events hands it over: one of the kinds above, or anything else the log holds (a
// kind of another version, a line an earlier page wrote without a key, a value that is no object),
// so a reader checks each field it takes.
export type UnknownEvent = JsonValue;
export type EventLine = ProgramEvent | AppendableEvent | UnknownEvent;

// ---- event payloads

export type DownloadProgress = { done: boolean; downloaded: number; model: string; total: number };
export type TranscribeProgress = { current_ms: number; done: boolean; total_ms: number };
export type TranscribeError = { message: string };
export type IndexBuildProgress = { done: number; label: string; total: number };
// "clerk_token_request" carries the bare nonce; answer it with clerk_token_response.
export type TokenRequestNonce = number;
