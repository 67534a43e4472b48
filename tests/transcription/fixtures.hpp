// Fixtures for the transcription tests: WAV files written from samples, a session folder with
// its audio, and a capture of the standard-error lines written during a call.
#pragma once

#include <fcntl.h>
#include <unistd.h>

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::testing {

inline void put_le(std::string& o, std::uint64_t v, int bytes) {
  for (int i = 0; i < bytes; ++i) o.push_back(static_cast<char>((v >> (8 * i)) & 0xff));
}

// A WAV image of 16-bit PCM samples (interleaved).
inline std::string wav16(std::uint16_t channels, std::uint32_t rate, const std::vector<std::int16_t>& samples) {
  std::string o = "RIFF";
  put_le(o, 36 + samples.size() * 2, 4);
  o += "WAVEfmt ";
  put_le(o, 16, 4);
  put_le(o, 1, 2);
  put_le(o, channels, 2);
  put_le(o, rate, 4);
  put_le(o, static_cast<std::uint64_t>(rate) * channels * 2, 4);
  put_le(o, channels * 2u, 2);
  put_le(o, 16, 2);
  o += "data";
  put_le(o, samples.size() * 2, 4);
  for (auto s : samples) put_le(o, static_cast<std::uint16_t>(s), 2);
  return o;
}

// `seconds` of a quiet tone at `rate` with `channels`.
inline std::vector<std::int16_t> tone(double seconds, std::uint32_t rate, std::uint16_t channels = 1) {
  std::vector<std::int16_t> s(static_cast<std::size_t>(seconds * rate) * channels);
  for (std::size_t i = 0; i < s.size(); ++i) s[i] = static_cast<std::int16_t>((i * 37 % 2000) - 1000);
  return s;
}

// Collects what is written to file descriptor 2 while it lives.
class StderrCapture {
 public:
  StderrCapture() : path_(dir_ / "stderr") {
    saved_ = ::dup(2);
    int fd = ::open(path_.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    ::dup2(fd, 2);
    ::close(fd);
  }
  ~StderrCapture() { restore(); }
  // The captured lines so far (stderr restored).
  std::vector<std::string> lines() {
    restore();
    return split_lines(read_text(path_));
  }

 private:
  void restore() {
    if (saved_ >= 0) {
      ::dup2(saved_, 2);
      ::close(saved_);
      saved_ = -1;
    }
  }
  TempDir dir_;
  std::filesystem::path path_;
  int saved_ = -1;
};

}  // namespace tessaverdin::testing
