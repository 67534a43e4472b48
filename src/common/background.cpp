#include "common/background.hpp"

#include <condition_variable>
#include <mutex>

namespace tessaverdin {

namespace {

// Never destroyed: detached workers may still end their scope while the process exits, after
// static destructors have started.
struct Counter {
  std::mutex lock;
  std::condition_variable cv;
  long count = 0;
};

Counter& counter() {
  static Counter* c = new Counter;
  return *c;
}

}  // namespace

BackgroundScope::BackgroundScope() {
  Counter& c = counter();
  std::lock_guard<std::mutex> g(c.lock);
  ++c.count;
}

BackgroundScope::~BackgroundScope() {
  Counter& c = counter();
  std::lock_guard<std::mutex> g(c.lock);
  if (--c.count == 0) c.cv.notify_all();
}

void wait_background_idle() {
  Counter& c = counter();
  std::unique_lock<std::mutex> g(c.lock);
  c.cv.wait(g, [&] { return c.count == 0; });
}

}  // namespace tessaverdin
