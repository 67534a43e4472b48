// Decoding one audio file with FFmpeg, frame by frame, mixed down to mono floats.
//
// FFmpeg only ever sees a regular file that we opened, through our own read/seek callbacks; it
// may open nothing else (no protocol is allowed, and the demuxers and decoders are limited to
// audio formats), so a playlist or concat script disguised as audio goes nowhere.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <memory>
#include <optional>
#include <string>

namespace tessaverdin::audio {

// Receives each decoded frame mixed down to mono: `n` samples in [-1, 1] at `rate` Hz.
using MonoBlockFn = std::function<void(const float* mono, std::size_t n, std::uint32_t rate)>;

// The first audio track of one file. Not thread-safe.
class AudioDecoder {
 public:
  // Opens `source` and readies its first audio track. Throws Error with the texts the user sees:
  // "opening {path}" (with the OS error as cause), "unsupported or unreadable audio file ({})",
  // "the file has no audio track", "unsupported audio codec ({})".
  explicit AudioDecoder(const std::filesystem::path& source);
  ~AudioDecoder();
  AudioDecoder(const AudioDecoder&) = delete;
  AudioDecoder& operator=(const AudioDecoder&) = delete;

  // The track's presented length in frames at `rate`, rounded up, where the container states it
  // exactly (MP4: an AAC encoder pads its last frame, and only the container says how much);
  // nullopt where the container trims for us or only estimates, since an estimate must never cut
  // real audio.
  std::optional<std::uint64_t> declared_frames(std::uint32_t rate) const;

  // Decodes to the end of the track, handing each frame to `on_block` in order. Malformed
  // packets are skipped and a file that ends inside a packet ends the stream; other failures
  // throw Error ("reading audio: {}", "decoding audio: {}"), as does anything `on_block` throws.
  void decode(const MonoBlockFn& on_block);

 private:
  struct Impl;
  std::unique_ptr<Impl> impl_;
};

// FFmpeg's text for one of its error codes.
std::string ffmpeg_error_text(int err);

}  // namespace tessaverdin::audio
