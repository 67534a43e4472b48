#include "support/fifo_guard.hpp"

#include <fcntl.h>
#include <unistd.h>

#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <future>
#include <thread>

namespace tessaverdin::testing {

bool returns_promptly(const std::filesystem::path& fifo, const std::function<void()>& call,
                      std::chrono::milliseconds limit) {
  std::promise<void> done;
  std::future<void> finished = done.get_future();
  std::thread worker([&] {
    call();
    done.set_value();
  });
  bool prompt = finished.wait_for(limit) == std::future_status::ready;
  if (!prompt) {
    // A released writer may find the other end gone again.
    std::signal(SIGPIPE, SIG_IGN);
  }
  for (int round = 0; !prompt; ++round) {
    if (round == 200) {
      // Nothing else can release it; ending here beats a suite that never ends.
      std::fprintf(stderr, "call on %s still blocked after the FIFO was opened; aborting\n", fifo.c_str());
      std::abort();
    }
    // O_RDWR on a FIFO never blocks and counts as both ends: a blocked opener is let through,
    // a released writer's bytes fit the pipe's buffer, and the close ends a blocked read.
    int fd = ::open(fifo.c_str(), O_RDWR | O_NONBLOCK | O_CLOEXEC);
    bool ended = finished.wait_for(std::chrono::milliseconds(50)) == std::future_status::ready;
    if (fd >= 0) ::close(fd);
    if (ended) break;
  }
  worker.join();
  return prompt;
}

}  // namespace tessaverdin::testing
