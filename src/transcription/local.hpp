// Local transcription: a Whisper model run by whisper.cpp on the CPU over the session's
// audio.wav, in 30-second chunks, with one transcript line per non-empty segment and progress
// events. The engine sits behind small interfaces so that the chunk loop can be tested with a
// scripted engine and run for real with whisper.cpp.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/event_sink.hpp"
#include "transcription/prepare.hpp"

namespace tessaverdin::transcription {

inline constexpr std::size_t kLocalChunkSamples = 480'000;
inline constexpr std::uint64_t kLocalChunkMs = 30'000;
inline constexpr const char* kAccelEnvVar = "TESSAVERDIN_WHISPER_ACCEL";

enum class WhisperAccel { Cpu = 0, Cuda = 1, DirectMl = 2 };
WhisperAccel whisper_accel_from_env();
std::string_view whisper_accel_name(WhisperAccel a);

struct WhisperSegment {
  std::int64_t t0 = 0;  // 10 ms units from the chunk's first sample
  std::int64_t t1 = 0;
  std::string text;  // bytes as whisper.cpp gives them
};

// One decoding state: runs full transcription of one chunk at a time.
class WhisperState {
 public:
  virtual ~WhisperState() = default;
  // Transcribes `samples` (16 kHz mono); returns whisper.cpp's error text on failure. A set
  // `cancel` may end the run early (as a failure).
  virtual std::optional<std::string> full(std::span<const float> samples, const std::atomic<bool>& cancel) = 0;
  virtual int n_segments() = 0;
  // None when whisper.cpp has no such segment.
  virtual std::optional<WhisperSegment> segment(int index) = 0;
};

class WhisperModel {
 public:
  virtual ~WhisperModel() = default;
  // Throws Error (the caller wraps it in "creating whisper state").
  virtual std::unique_ptr<WhisperState> create_state() = 0;
};

class WhisperEngine {
 public:
  virtual ~WhisperEngine() = default;
  // Throws Error with the reason (the caller wraps it in "loading whisper model").
  virtual std::unique_ptr<WhisperModel> load(const std::filesystem::path& model) = 0;
};

// whisper.cpp itself: context and full parameters as the program needs them, library logging
// kept off standard error, hostile model files refused before whisper.cpp reads them.
// Decodes with as many threads as this process may run on (its CPU set, not the whole machine).
WhisperEngine& whisper_cpp_engine();
// The same with a fixed thread count (benchmarks, and tests sharing a busy machine).
std::unique_ptr<WhisperEngine> make_whisper_cpp_engine(int threads);

// Throws Error (message, with its cause) on failure; success otherwise, including a stop.
void transcribe_local(EventSink& events, const std::filesystem::path& session_dir, const std::atomic<bool>& cancel,
                      WhisperEngine& engine = whisper_cpp_engine());

// The chunk loop over already prepared audio (steps after the state exists); exposed for tests.
// Returns the number of non-empty segments; `stopped` tells whether the cancel flag ended it.
struct ChunkLoopResult {
  std::uint64_t chunk_offset_ms = 0;
  std::uint64_t segments_seen = 0;
  std::uint64_t non_empty = 0;
  bool stopped = false;
};
ChunkLoopResult run_local_chunks(EventSink& events, const std::filesystem::path& session_dir, PreparedAudio& audio,
                                 WhisperState& state, const std::atomic<bool>& cancel);

}  // namespace tessaverdin::transcription
