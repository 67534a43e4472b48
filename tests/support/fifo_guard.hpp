// Test helper for FIFOs planted in place of a file: runs the call under test on a thread of its
// own, so that a call that blocks in open(2) or read(2) fails the test instead of hanging it.
#pragma once

#include <chrono>
#include <filesystem>
#include <functional>

namespace tessaverdin::testing {

// Whether `call` returned within `limit`. When it did not, the FIFO at `fifo` is opened and
// closed from the other side until the call comes back (a blocked opener is let through and a
// blocked reader sees the end of the stream), so the thread is always joined. `call` must not
// throw.
bool returns_promptly(const std::filesystem::path& fifo, const std::function<void()>& call,
                      std::chrono::milliseconds limit = std::chrono::seconds(10));

}  // namespace tessaverdin::testing
