/*
 * Runs a local Whisper transcription over a session's audio. transcribe_local checks for a model
 * and the audio file, loads the model through the given engine, opens and prepares the WAV,
 * creates one decoding state and hands everything to run_local_chunks. That loop reads the
 * prepared audio one chunk at a time and runs each chunk through the state. It appends each
 * non-empty trimmed segment as a transcript line, with times offset by the chunk's start, and
 * emits progress. A stop returns quietly; a finished run with no text at all ends in an Error.
 */
#include "transcription/local.hpp"

#include <cstdlib>
#include <limits>
#include <system_error>
#include <vector>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "models/models_dir.hpp"
#include "store/session_layout.hpp"
#include "transcription/records.hpp"
#include "transcription/wav_source.hpp"

namespace tessaverdin::transcription {

namespace {

// The WAV reader's text for a header without channels; reported as a decoding failure.
constexpr std::string_view kReaderZeroChannels = "the WAV header has zero channels";

// Converts a segment time in 10 ms units to milliseconds from the start of the audio, saturating
// instead of wrapping. Offset 30000 with t=250 gives 32500, and any t <= 0 gives the offset
// itself.
std::uint64_t segment_time_ms(std::uint64_t offset, std::int64_t t) {
  if (t <= 0) return offset;
  const auto u = static_cast<std::uint64_t>(t);
  if (u > std::numeric_limits<std::uint64_t>::max() / 10) return std::numeric_limits<std::uint64_t>::max();
  return saturating_add(offset, u * 10);
}

}  // namespace

// Only the exact lowercase values pick Cuda or DirectMl; unset or any other value means Cpu. In
// transcribe_local the choice only feeds the log line.
WhisperAccel whisper_accel_from_env() {
  const char* v = std::getenv(kAccelEnvVar);
  if (v == nullptr) return WhisperAccel::Cpu;
  std::string_view s(v);
  if (s == "cuda") return WhisperAccel::Cuda;
  if (s == "directml") return WhisperAccel::DirectMl;
  return WhisperAccel::Cpu;
}

std::string_view whisper_accel_name(WhisperAccel a) {
  switch (a) {
    case WhisperAccel::Cpu: return "Cpu";
    case WhisperAccel::Cuda: return "Cuda";
    case WhisperAccel::DirectMl: return "DirectMl";
  }
  // Reached only for a value outside the enumerators.
  return "Cpu";
}

ChunkLoopResult run_local_chunks(EventSink& events, const std::filesystem::path& session_dir, PreparedAudio& audio,
                                 WhisperState& state, const std::atomic<bool>& cancel) {
  ChunkLoopResult r;
  // Integer milliseconds, rounded down.
  const std::uint64_t total_ms = audio.output_samples() * 1000 / kTargetRate;
  std::vector<float> chunk(kLocalChunkSamples);
  for (;;) {
    // A read of 0 ends the loop. A short last chunk is passed with only its `got` samples.
    const std::size_t got = audio.read(chunk);
    if (got == 0) break;
    // Checked before each chunk is transcribed, so a stop between chunks returns without starting
    // another.
    if (cancel.load()) {
      log_line(fmt::format("[whisper] stop requested mid-chunk at {}ms", r.chunk_offset_ms));
      r.stopped = true;
      return r;
    }
    if (auto err = state.full(std::span<const float>(chunk.data(), got), cancel)) {
      if (cancel.load()) {
        // The abort callback ended the run: this is the stop, not a failed chunk.
        log_line(fmt::format("[whisper] stop requested mid-chunk at {}ms", r.chunk_offset_ms));
        r.stopped = true;
        return r;
      }
      // A failed chunk is logged and skipped, and no progress is emitted for it. Its 30 s are
      // still added, so later segments keep their true times.
      log_line(fmt::format("[whisper] full() failed at offset {}ms: {}", r.chunk_offset_ms, *err));
      r.chunk_offset_ms += kLocalChunkMs;
      continue;
    }
    // A negative segment count is treated as none.
    const int n = std::max(0, state.n_segments());
    r.segments_seen += static_cast<std::uint64_t>(n);
    for (int i = 0; i < n; ++i) {
      auto seg = state.segment(i);
      if (!seg) {
        log_line(
            fmt::format("[whisper] segment {} of the chunk at {}ms could not be read; skipped", i, r.chunk_offset_ms));
        continue;
      }
      // Invalid UTF-8 text is dropped like empty text.
      std::string_view text = is_valid_utf8(seg->text) ? trim_unicode(seg->text) : std::string_view();
      if (text.empty()) continue;
      ++r.non_empty;
      append_transcript_line(session_dir, segment_time_ms(r.chunk_offset_ms, seg->t0),
                             segment_time_ms(r.chunk_offset_ms, seg->t1), text, kSourceWhisper);
    }
    // Advances by a full chunk even after a short last one, which is why progress is clamped to
    // total_ms.
    r.chunk_offset_ms += kLocalChunkMs;
    emit_transcribe_progress(events, std::min(r.chunk_offset_ms, total_ms), total_ms, false);
  }
  return r;
}

void transcribe_local(EventSink& events, const std::filesystem::path& session_dir, const std::atomic<bool>& cancel,
                      WhisperEngine& engine) {
  const auto model_path = models::resolve_model_path();
  if (!model_path) {
    const auto dir = models::models_dir();
    throw Error(fmt::format("no Whisper model found. Drop a ggml-base.en.bin (or similar) into {}",
                            dir ? path_to_text(*dir) : std::string("~/Tessaverdin/.models/")));
  }
  const auto audio_path = session_dir / store::kAudioFileName;
  if (!models::entry_exists(audio_path)) throw Error("audio.wav not found in session — record something first");
  log_line(fmt::format("[whisper] model={} accel={}", path_to_text(*model_path),
                       whisper_accel_name(whisper_accel_from_env())));
  if (!is_valid_utf8(model_path->native())) throw Error("non-UTF8 model path");

  std::unique_ptr<WhisperModel> model;
  try {
    model = engine.load(*model_path);
  } catch (const Error& e) {
    throw Error("loading whisper model", e);
  } catch (...) {
    throw Error("loading whisper model", Error(describe_exception(std::current_exception())));
  }

  // A size that cannot be read counts as 0, and so as too small.
  std::error_code ec;
  std::uintmax_t size = std::filesystem::file_size(audio_path, ec);
  if (ec) size = 0;
  if (size < 1024) {
    throw Error(fmt::format(
        "audio.wav is too small ({} bytes) to contain any audio. Recording likely didn't capture any samples — "
        "check that your microphone is enabled and the default input device is correct in Windows Sound settings.",
        size));
  }

  std::optional<audio::WavReader> reader;
  try {
    reader.emplace(audio::WavReader::open(audio_path));
  } catch (const Error& e) {
    if (e.text() == kReaderZeroChannels) throw Error("decoding wav", Error("zero-channel wav"));
    throw Error("opening audio.wav", e);
  }
  // Taken before the reader is moved into prepare_wav. Its sample rate is used only for the logged
  // duration.
  const audio::WavShape shape = reader->shape();
  PreparedAudio audio = prepare_wav(std::move(*reader), Preparation::Local);
  const std::uint64_t n = audio.mono_samples();
  if (n == 0) {
    throw Error(
        "audio.wav decoded to zero samples — the file header is present but contains no PCM data. The recorder "
        "failed to write samples; check the system Sound input.");
  }
  log_line(fmt::format("[whisper] decoded {} samples ({:.1f}s) → resampled to {} samples @ {} Hz", n,
                       static_cast<float>(n) / static_cast<float>(shape.sample_rate), audio.output_samples(),
                       kTargetRate));

  std::unique_ptr<WhisperState> state;
  try {
    state = model->create_state();
  } catch (const Error& e) {
    throw Error("creating whisper state", e);
  }
  const std::uint64_t total_ms = audio.output_samples() * 1000 / kTargetRate;
  emit_transcribe_progress(events, 0, total_ms, false);
  ChunkLoopResult r = run_local_chunks(events, session_dir, audio, *state, cancel);
  // A stopped run returns before the final progress event and before the empty-text check.
  if (r.stopped) return;
  emit_transcribe_progress(events, total_ms, total_ms, true);
  log_line(fmt::format("[whisper] done — transcribed {} ms, {} segments total, {} non-empty", r.chunk_offset_ms,
                       r.segments_seen, r.non_empty));
  // Zero non-empty segments, whether from silence, only failed chunks or no chunks at all, is an
  // error even though the loop finished.
  if (r.non_empty == 0) {
    throw Error(fmt::format(
        "Whisper finished but produced no usable text. The audio was either silent, non-speech, or in a language "
        "this model doesn't recognize ({} raw segments scanned, all empty or whitespace). Try a model with broader "
        "language coverage, or verify the recording actually contains speech by playing audio.wav in your system "
        "audio player.",
        r.segments_seen));
  }
}

}  // namespace tessaverdin::transcription
