// What both transcribers share: the `Backend` choice, the one-at-a-time job held in
// `transcription_slot`, the "transcript" event line and the "whisper-transcribe-progress" event.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <thread>

#include "common/event_sink.hpp"
#include "common/json.hpp"

namespace tessaverdin::transcription {

// Same names and order as store::Provider: the JSON form is the lower-case word.
enum class Backend { whisper = 0, openai = 1, deepgram = 2 };
std::string_view backend_name(Backend b);
inline bool is_cloud(Backend b) { return b != Backend::whisper; }

struct TranscriptionJob {
  std::shared_ptr<std::atomic<bool>> cancel;
  std::thread worker;
  Backend backend = Backend::whisper;
};

// Occupied from the moment a job is stored until its worker ends or a stop takes the job out.
// The lock is held only for short steps, never while waiting for a worker.
struct TranscriptionSlot {
  std::mutex lock;
  std::optional<TranscriptionJob> job;
};
TranscriptionSlot& transcription_slot();
// Whether a job is in the slot (the audio import refuses to run while one is).
bool transcription_running();

inline constexpr std::string_view kSourceWhisper = "whisper";
inline constexpr std::string_view kSourceDeepgramProxy = "deepgram_proxy";

// {"end_ms", "source", "t": "transcript", "text", "timestamp_ms"}
Json transcript_line(std::uint64_t timestamp_ms, std::uint64_t end_ms, std::string_view text, std::string_view source);
// Appends one transcript line to the session's events.jsonl; a failed append is ignored.
void append_transcript_line(const std::filesystem::path& session_dir, std::uint64_t timestamp_ms, std::uint64_t end_ms,
                            std::string_view text, std::string_view source) noexcept;

// Emits "whisper-transcribe-progress" {current_ms, done, total_ms}; a failed emit is ignored.
void emit_transcribe_progress(EventSink& events, std::uint64_t current_ms, std::uint64_t total_ms, bool done) noexcept;

// a + b, held at the largest value on overflow.
std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept;

}  // namespace tessaverdin::transcription
