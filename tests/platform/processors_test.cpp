// The lowered priority of background work's threads.
#include <sys/resource.h>
#include <unistd.h>

#include <thread>

#include <gtest/gtest.h>

#include "platform/processors.hpp"

namespace tessaverdin::platform {
namespace {

// With PRIO_PROCESS and a thread id, getpriority on Linux reads the niceness of that single
// thread, not of the whole process.
int own_niceness() { return ::getpriority(PRIO_PROCESS, static_cast<id_t>(::gettid())); }

// The worker must reach niceness 19, a thread it starts must inherit 19, and the calling thread
// must keep its own value.
TEST(ProcessorsTest, LoweredWorkAndTheThreadsItStartsRunBehindTheRestWhileItsCallerIsUnchanged) {
  const int before = own_niceness();
  int worker = 0;
  int started_by_worker = 0;
  std::thread t([&] {
    lower_this_thread_priority();
    worker = own_niceness();
    std::thread inner([&] { started_by_worker = own_niceness(); });
    inner.join();
    // Asking again changes nothing.
    lower_this_thread_priority();
  });
  t.join();
  EXPECT_EQ(worker, 19);
  EXPECT_EQ(started_by_worker, 19);
  EXPECT_EQ(own_niceness(), before);
}

}  // namespace
}  // namespace tessaverdin::platform
