#include "common/background.hpp"

#include <condition_variable>
#include <mutex>

namespace tessaverdin {

namespace {
std::mutex g_lock;
std::condition_variable g_cv;
long g_count = 0;
}  // namespace

BackgroundScope::BackgroundScope() {
  std::lock_guard<std::mutex> g(g_lock);
  ++g_count;
}

BackgroundScope::~BackgroundScope() {
  std::lock_guard<std::mutex> g(g_lock);
  if (--g_count == 0) g_cv.notify_all();
}

void wait_background_idle() {
  std::unique_lock<std::mutex> g(g_lock);
  g_cv.wait(g, [] { return g_count == 0; });
}

}  // namespace tessaverdin
