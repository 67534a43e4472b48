#include "platform/processors.hpp"

#include <sched.h>
#include <sys/resource.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <thread>

namespace tessaverdin::platform {

std::size_t usable_processors() noexcept {
  cpu_set_t set;
  CPU_ZERO(&set);
  if (::sched_getaffinity(0, sizeof set, &set) == 0 && CPU_COUNT(&set) > 0) {
    return static_cast<std::size_t>(CPU_COUNT(&set));
  }
  return std::max(1u, std::thread::hardware_concurrency());
}

// The niceness of background work: the lowest of the normal class, so it takes what the window
// and the student's other programs leave, and still moves on a busy machine.
constexpr int kBackgroundNice = 19;

void lower_this_thread_priority() noexcept {
  // On Linux the niceness belongs to each thread and new threads take their creator's.
  const auto self = static_cast<id_t>(::gettid());
  errno = 0;
  const int now = ::getpriority(PRIO_PROCESS, self);
  if (errno != 0 || now >= kBackgroundNice) return;
  (void)::setpriority(PRIO_PROCESS, self, kBackgroundNice);
}

}  // namespace tessaverdin::platform
