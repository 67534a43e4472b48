/*
 * Provides the process-wide job slot and its occupancy check, the transcript event line appended
 * to a session's events file, and the progress event. The appending and emitting functions swallow
 * every exception, so callers need not handle their failures.
 */
#include "transcription/records.hpp"

#include <limits>

#include "store/events.hpp"

namespace tessaverdin::transcription {

std::string_view backend_name(Backend b) {
  switch (b) {
    case Backend::whisper: return "whisper";
    case Backend::openai: return "openai";
    case Backend::deepgram: return "deepgram";
  }
  // Reached only for a value outside the three enumerators, which is then named as whisper.
  return "whisper";
}

TranscriptionSlot& transcription_slot() {
  // A function-local static is constructed once, on first call, even when threads race to it.
  static TranscriptionSlot slot;
  return slot;
}

bool transcription_running() {
  auto& s = transcription_slot();
  std::lock_guard<std::mutex> g(s.lock);
  return s.job.has_value();
}

Json transcript_line(std::uint64_t timestamp_ms, std::uint64_t end_ms, std::string_view text, std::string_view source) {
  Json j = Json::object();
  j["end_ms"] = end_ms;
  j["source"] = std::string(source);
  j["t"] = "transcript";
  j["text"] = std::string(text);
  j["timestamp_ms"] = timestamp_ms;
  return j;
}

void append_transcript_line(const std::filesystem::path& session_dir, std::uint64_t timestamp_ms, std::uint64_t end_ms,
                            std::string_view text, std::string_view source) noexcept {
  // Any exception escaping a noexcept function would call std::terminate, so every failure is
  // caught here.
  try {
    store::append_event_line(session_dir, transcript_line(timestamp_ms, end_ms, text, source));
  } catch (...) {
  }
}

void emit_transcribe_progress(EventSink& events, std::uint64_t current_ms, std::uint64_t total_ms, bool done) noexcept {
  try {
    Json p = Json::object();
    p["current_ms"] = current_ms;
    p["done"] = done;
    p["total_ms"] = total_ms;
    events.emit("whisper-transcribe-progress", p);
  } catch (...) {
  }
}

std::uint64_t saturating_add(std::uint64_t a, std::uint64_t b) noexcept {
  std::uint64_t r = a + b;
  // Unsigned addition wraps, so a sum below a means overflow: the largest value plus 1 gives 0,
  // which returns the largest value.
  return r < a ? std::numeric_limits<std::uint64_t>::max() : r;
}

}  // namespace tessaverdin::transcription
