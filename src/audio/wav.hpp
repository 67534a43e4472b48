// RIFF/WAVE reading and writing. The writer produces exactly one layout: the canonical 44-byte
// header followed by interleaved signed 16-bit little-endian PCM, any channel count, to a file
// (create or append) or to memory. The reader accepts integer PCM of 8, 16, 24 or 32 bits and
// 32-bit IEEE float, in plain or extensible "fmt " chunks, and streams samples in blocks.
//
// Guarantees worth knowing:
//  - After `flush()` returns, the file on disk is a complete WAV file holding every sample
//    written so far: buffered bytes are out and both RIFF size fields describe them.
//  - A file writer never lets the file grow past what the 32-bit RIFF size fields can describe;
//    the write that would cross that limit throws `kWavSizeLimitText` and writes nothing.
//  - The first write, flush or finalise error is kept: every later call throws it again, so a
//    caller that ignored one failure cannot go on writing into a file with a hole in it.
//  - A failed write (a full disk, a file-size limit: ENOSPC, EFBIG) leaves a valid file: it is
//    cut back to its last whole frame and both size fields describe exactly what it holds.
//  - The reader refuses a header with zero channels or a sample rate of zero.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <memory>
#include <optional>
#include <span>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tessaverdin::audio {

inline constexpr std::size_t kWavHeaderSize = 44;
inline constexpr std::size_t kWavWriteBuffer = 8192;
inline constexpr const char* kWavSizeLimitText = "the WAV file has reached its 4 GiB size limit";

enum class WavSampleFormat { Int, Float };

struct WavShape {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  std::uint16_t bits_per_sample = 16;  // valid bits per sample
  WavSampleFormat sample_format = WavSampleFormat::Int;
  friend bool operator==(const WavShape&, const WavShape&) = default;
};

// The 44 header bytes for a 16-bit integer PCM stream of `shape.channels` x `shape.sample_rate`
// holding `data_bytes` bytes of samples (the caller keeps it within the 32-bit limit).
std::string wav_header(const WavShape& shape, std::uint32_t data_bytes);

// Streaming reader over a file or an in-memory image. Not thread-safe.
class WavReader {
 public:
  // Throws Error: the OS text when the file cannot be opened or is not a regular file, or a text
  // naming what could not be parsed.
  static WavReader open(const std::filesystem::path& path);
  // Reads from a copy of `bytes`.
  static WavReader from_bytes(std::string bytes);

  WavReader(WavReader&&) noexcept;
  WavReader& operator=(WavReader&&) noexcept;
  ~WavReader();

  const WavShape& shape() const noexcept;
  // Samples (all channels) in the data chunk: its declared size, cut to the bytes actually
  // present, in whole samples.
  std::uint64_t total_samples() const noexcept;
  // Duration of the whole data chunk: frames x 1000 / rate, truncated.
  std::uint64_t duration_ms() const noexcept;

  // Next samples into `out`; returns how many were stored, 0 at the end of the data. Integer
  // files deliver sign-correct values (8-bit unsigned bytes become value - 128, extensible
  // containers wider than the valid bits are shifted down). `read_float` needs a 32-bit float
  // file, `read_int` an integer one; the wrong call throws Error. A read error from the OS ends
  // the stream early and is kept in `read_error()`. A trailing partial sample is never
  // delivered.
  std::size_t read_int(std::span<std::int32_t> out);
  std::size_t read_float(std::span<float> out);
  const std::optional<Error>& read_error() const noexcept;

 private:
  struct Impl;
  explicit WavReader(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// 16-bit integer PCM writer. Not thread-safe; the recorder serialises access itself.
class WavWriter {
 public:
  // Creates (or truncates) `path` with the canonical header and an 8192-byte write buffer.
  // `shape` must be 16-bit integer with channels and rate above 0. A link at `path` is replaced
  // by the new file, never written through. When the header cannot be written the file is
  // removed again: a failed create leaves nothing at `path`.
  static WavWriter create(const std::filesystem::path& path, const WavShape& shape);
  // Opens an existing 16-bit integer PCM file for appending after its last whole frame. The data
  // chunk must be the last chunk; bytes past its declared size (samples a killed writer put out
  // before its next header rewrite) are kept, a trailing partial frame is dropped. Throws Error
  // when the file cannot be opened or is not such a file; a link at `path` is refused ("file is
  // a link"), since appending through it would write wherever it leads.
  static WavWriter append(const std::filesystem::path& path);
  // Writes into memory; take the finished file with `into_bytes()`.
  static WavWriter in_memory(const WavShape& shape);

  WavWriter(WavWriter&&) noexcept;
  WavWriter& operator=(WavWriter&&) noexcept;
  // Finalises if that has not happened yet (errors dropped).
  ~WavWriter();

  const WavShape& shape() const noexcept;
  // Samples in the data chunk, including those that were there before an append.
  std::uint64_t samples() const noexcept;
  // Samples that can still be written before the size limit (a whole number of frames).
  std::uint64_t remaining_samples() const noexcept;
  // Samples written out to the file so far (buffered ones not counted); after a failed write,
  // exactly what the file holds.
  std::uint64_t samples_on_file() const noexcept;
  // The OS error number (ENOSPC, EFBIG, ...) of the failure every call now throws again; 0 while
  // there is none, or when it was not the system's.
  int failure_errno() const noexcept;

  void write_sample(std::int16_t s);
  void write_samples(std::span<const std::int16_t> s);
  // Buffered bytes out, then both RIFF sizes rewritten (files: no fsync).
  void flush();
  // Last flush, then the file is closed. Further writes throw. Idempotent.
  void finalize();
  // Closes the file without writing anything more (buffered samples are dropped, the header
  // stays as the last flush left it). For a writer whose take never started.
  void abandon() noexcept;
  // In-memory writers only: finalises and hands over the file image.
  std::string into_bytes();

 private:
  struct Impl;
  explicit WavWriter(std::unique_ptr<Impl> impl);
  std::unique_ptr<Impl> impl_;
};

// Convenience for the in-memory case: a whole file image of `samples`.
std::string encode_wav(const WavShape& shape, std::span<const std::int16_t> samples);

}  // namespace tessaverdin::audio
