// Fixture helpers for the audio tests: running a tool (the ffmpeg CLI, paplay) with an argument
// vector, a folder snapshot to prove that a failure changed nothing, and signal measurements.
#pragma once

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstdint>
#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "support/temp_dir.hpp"

namespace tessaverdin::audio::testing {

// Runs argv[0] (looked up on PATH) with its output discarded; returns the exit status.
inline int run_tool(const std::vector<std::string>& argv) {
  pid_t pid = ::fork();
  if (pid < 0) return -1;
  if (pid == 0) {
    int null = ::open("/dev/null", O_RDWR);
    if (null >= 0) {
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
    }
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
}

// `ffmpeg -y -loglevel error ARGS...`; true on success.
inline bool ffmpeg(std::vector<std::string> args) {
  std::vector<std::string> argv = {"ffmpeg", "-nostdin", "-y", "-loglevel", "error"};
  argv.insert(argv.end(), args.begin(), args.end());
  return run_tool(argv) == 0;
}

// Every entry of a folder (recursively) with its bytes, to compare before and after.
inline std::map<std::string, std::string> snapshot(const std::filesystem::path& dir) {
  std::map<std::string, std::string> out;
  for (const auto& e : std::filesystem::recursive_directory_iterator(dir)) {
    std::string key = std::filesystem::relative(e.path(), dir).string();
    out[key] = e.is_regular_file() ? tessaverdin::testing::read_text(e.path()) : std::string("<dir>");
  }
  return out;
}

// Frequency from the rising zero crossings of `s` (skipping the first and last tenth).
inline double zero_crossing_hz(const std::vector<std::int32_t>& s, std::uint32_t rate) {
  if (s.size() < 10) return 0;
  const std::size_t from = s.size() / 10;
  const std::size_t to = s.size() - s.size() / 10;
  std::size_t first = 0, last = 0, count = 0;
  for (std::size_t i = from + 1; i < to; ++i) {
    if (s[i - 1] < 0 && s[i] >= 0) {
      if (count == 0) first = i;
      last = i;
      ++count;
    }
  }
  if (count < 2) return 0;
  return static_cast<double>(count - 1) * rate / static_cast<double>(last - first);
}

inline double rms(const std::vector<std::int32_t>& s, std::size_t from, std::size_t to) {
  double sum = 0;
  for (std::size_t i = from; i < to; ++i) sum += static_cast<double>(s[i]) * s[i];
  return to > from ? std::sqrt(sum / static_cast<double>(to - from)) : 0;
}

}  // namespace tessaverdin::audio::testing
