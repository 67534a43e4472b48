// Waiting on a condition instead of for a fixed time: fast on an idle machine, patient on a
// loaded one.
#pragma once

#include <chrono>
#include <functional>
#include <thread>

namespace tessaverdin::testing {

// Polls `done` until it holds or `limit` has passed; says whether it held.
inline bool wait_until(const std::function<bool()>& done, std::chrono::milliseconds limit = std::chrono::seconds(30)) {
  const auto deadline = std::chrono::steady_clock::now() + limit;
  for (;;) {
    if (done()) return true;
    if (std::chrono::steady_clock::now() >= deadline) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

}  // namespace tessaverdin::testing
