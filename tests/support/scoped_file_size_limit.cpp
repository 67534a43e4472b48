/*
 * Ignores SIGXFSZ first, then lowers only the soft limit, so it can be raised back. The destructor
 * restores the limit before the signal action, so no crossing write meets the default action.
 */
#include "support/scoped_file_size_limit.hpp"

#include <gtest/gtest.h>

namespace tessaverdin::testing {

ScopedFileSizeLimit::ScopedFileSizeLimit(std::uint64_t bytes) {
  struct sigaction ignore {};
  ignore.sa_handler = SIG_IGN;
  EXPECT_EQ(::sigaction(SIGXFSZ, &ignore, &old_action_), 0);
  EXPECT_EQ(::getrlimit(RLIMIT_FSIZE, &old_limit_), 0);
  rlimit small = old_limit_;
  small.rlim_cur = bytes;
  EXPECT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
}

ScopedFileSizeLimit::~ScopedFileSizeLimit() {
  ::setrlimit(RLIMIT_FSIZE, &old_limit_);
  ::sigaction(SIGXFSZ, &old_action_, nullptr);
}

}  // namespace tessaverdin::testing
