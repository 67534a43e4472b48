// Child processes: start a program from an argument vector (never through a shell), with
// standard input from /dev/null, collect its standard output and standard error while it runs,
// and wait for it under an optional time limit. The child leads a process group of its own, so
// that a time limit, or the end of the child, takes down everything it started in that group;
// the child is always reaped before `run_process` returns. Also the executable lookups that the
// callers use to find outside programs.
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/error.hpp"

namespace tessaverdin::platform {

// How a child ended.
struct ExitStatus {
  bool exited = true;  // false: ended by a signal
  int code = 0;        // exit code, or the signal number
  bool success() const noexcept { return exited && code == 0; }
};

// "exit code: {}" (decimal, or 0x-prefixed hexadecimal when the code's top bit is set), or
// "signal: {} ({})" with the signal's abbreviation for a child ended by a signal.
std::string exit_status_text(const ExitStatus& s);

struct ProcessOptions {
  // None: wait as long as it takes. When the limit passes the child's process group is killed
  // with SIGKILL and `timed_out` is set.
  std::optional<std::chrono::steady_clock::duration> time_limit;
  // Captured bytes kept per stream; the rest is read and dropped so the child never blocks.
  std::size_t capture_limit = 1 << 20;
  // Working folder of the child; empty: ours.
  std::filesystem::path working_dir;
};

struct ProcessResult {
  ExitStatus status;
  bool timed_out = false;
  std::string out;  // standard output (up to the capture limit)
  std::string err;  // standard error (up to the capture limit)
};

// Thrown when the child cannot be started at all; the text is the OS text.
class ProcessStartError : public Error {
 public:
  using Error::Error;
};

// Runs argv[0] (a path; no PATH search) with the arguments argv[1..]. Throws ProcessStartError
// when it cannot be started, Error with the OS text when waiting for it fails (the child has
// then been killed and, where the system still allows it, reaped).
ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options = {});

// A regular file (after following links) that this process may execute.
bool is_executable_file(const std::filesystem::path& p) noexcept;

// The absolute entries of $PATH in order (relative and empty entries are left out); none when
// PATH is unset or not valid UTF-8.
std::vector<std::filesystem::path> absolute_path_entries();

}  // namespace tessaverdin::platform
