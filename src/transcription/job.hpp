// The one-at-a-time transcription job: `start_transcription` checks, stores the job in
// `transcription_slot` and starts its worker thread; `stop_transcription` takes the job out,
// cancels it and waits for the worker; `transcription_state` reads the slot. Each worker runs
// its transcriber, reports a failure on standard error and as "whisper-transcribe-error", and
// empties the slot as its last act.
//
// Locking: the slot's lock is held across start's checks and the thread start, for the take
// and read of stop and state, and by a worker only to empty the slot; never while waiting.
#pragma once

#include <atomic>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>

#include "common/event_sink.hpp"
#include "store/current_session.hpp"
#include "transcription/records.hpp"
#include "transcription/token_waiters.hpp"

namespace tessaverdin::transcription {

struct WorkerContext {
  EventSink& events;
  std::filesystem::path session_dir;
  const std::atomic<bool>& cancel;
  Backend backend;
  std::string clerk_token;
  std::string proxy_url;
  TokenWaiters& waiters;
};

// What a job runs and what start checks; replaceable in tests.
struct JobHooks {
  std::function<void(const WorkerContext&)> local;  // throws Error on failure
  std::function<void(const WorkerContext&)> cloud;
  std::function<bool()> import_running;       // an audio import holds the audio
  std::function<bool()> local_model_present;  // the start check for a local job
};
// transcribe_local / transcribe_cloud, the audio import's state and the models folder check.
const JobHooks& default_job_hooks();

struct StartRequest {
  Backend backend = Backend::whisper;
  std::optional<std::string> clerk_token;
  std::optional<std::string> proxy_url;
};

inline constexpr const char* kNoModelText =
    "No Whisper model found. Open Models… and download one (ggml-base.en.bin recommended).";

// Emits "whisper-transcribe-error" {message}; a failed emit is ignored.
void emit_transcribe_error(EventSink& events, const std::string& message) noexcept;

// Throws Error with the command's texts.
void start_transcription(EventSink& events, store::CurrentSession& state, TokenWaiters& waiters,
                         const StartRequest& request, const JobHooks& hooks = default_job_hooks());
void stop_transcription();
std::optional<Backend> transcription_state();

}  // namespace tessaverdin::transcription
