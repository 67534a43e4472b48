// The WAV access transcription needs: a streaming reader of audio.wav and an in-memory writer
// of 16-bit mono chunk files. Temporary minimal implementation, to be replaced by the audio
// library's reader and writer (audio/wav.hpp) when those land; the interface below is the
// subset of theirs that transcription uses.
#pragma once

#include <cstdint>
#include <filesystem>
#include <memory>
#include <span>
#include <string>

#include "transcription/prepare.hpp"

namespace tessaverdin::transcription::wav {

enum class SampleFormat { Int, Float };

struct Spec {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 16;
  SampleFormat sample_format = SampleFormat::Int;
};

inline constexpr const char* kZeroChannelsText = "the WAV header has zero channels";

class Reader {
 public:
  // Throws Error: the OS text, or what could not be parsed (kZeroChannelsText for a header
  // without channels; a sample rate of 0 is refused as well).
  static Reader open(const std::filesystem::path& path);
  Reader(Reader&&) noexcept;
  Reader& operator=(Reader&&) noexcept;
  ~Reader();
  const Spec& spec() const noexcept;
  // Samples (all channels) present in the data chunk, in whole samples.
  std::uint64_t total_samples() const noexcept;
  std::size_t read_int(std::span<std::int32_t> out);
  std::size_t read_float(std::span<float> out);

 private:
  struct Impl;
  explicit Reader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// A RIFF/WAVE file image of 16-bit mono 16 kHz samples, built in memory.
class ChunkWriter {
 public:
  ChunkWriter();
  void write(std::span<const std::int16_t> samples);
  std::string finish();  // the file image; the writer is empty afterwards

 private:
  std::string bytes_;
};

// The reader's samples, scaled the local or cloud way, as a prepared stream.
PreparedAudio prepare(Reader reader, Preparation kind);

}  // namespace tessaverdin::transcription::wav
