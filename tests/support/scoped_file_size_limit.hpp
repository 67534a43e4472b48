// Lowers the process's file-size limit (RLIMIT_FSIZE) for the scope, with SIGXFSZ ignored, so
// that a write crossing it fails with EFBIG the way a write to a full disk fails; both are
// restored after. Threads started in the scope share the limit; a program started in it inherits
// the limit and the ignored signal, so a test of how a program handles SIGXFSZ itself must lower
// only the limit.
#pragma once

#include <sys/resource.h>

#include <csignal>
#include <cstdint>

namespace tessaverdin::testing {

class ScopedFileSizeLimit {
 public:
  explicit ScopedFileSizeLimit(std::uint64_t bytes);
  ~ScopedFileSizeLimit();
  ScopedFileSizeLimit(const ScopedFileSizeLimit&) = delete;
  ScopedFileSizeLimit& operator=(const ScopedFileSizeLimit&) = delete;

 private:
  struct sigaction old_action_ {};
  rlimit old_limit_{};
};

}  // namespace tessaverdin::testing
