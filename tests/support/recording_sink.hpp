// An EventSink that keeps every event it is given (thread-safe), with an optional hook that runs
// inside emit() on the emitting thread, so that a test can answer an event the way the front
// end would.
#pragma once

#include <condition_variable>
#include <functional>
#include <mutex>
#include <string>
#include <utility>
#include <vector>

#include "common/event_sink.hpp"

namespace tessaverdin::testing {

struct RecordedEvent {
  std::string name;
  Json payload;
};

class RecordingSink final : public EventSink {
 public:
  std::function<void(const std::string&, const Json&)> on_emit;

  void emit(std::string_view name, const Json& payload) noexcept override {
    try {
      {
        std::lock_guard<std::mutex> g(lock_);
        events_.push_back({std::string(name), payload});
      }
      cv_.notify_all();
      if (on_emit) on_emit(std::string(name), payload);
    } catch (...) {
    }
  }

  std::vector<RecordedEvent> events() const {
    std::lock_guard<std::mutex> g(lock_);
    return events_;
  }
  std::vector<Json> payloads(const std::string& name) const {
    std::lock_guard<std::mutex> g(lock_);
    std::vector<Json> out;
    for (const auto& e : events_) {
      if (e.name == name) out.push_back(e.payload);
    }
    return out;
  }
  template <class Pred>
  bool wait_for(Pred pred, std::chrono::milliseconds timeout) {
    std::unique_lock<std::mutex> g(lock_);
    return cv_.wait_for(g, timeout, [&] { return pred(events_); });
  }

 private:
  mutable std::mutex lock_;
  std::condition_variable cv_;
  std::vector<RecordedEvent> events_;
};

}  // namespace tessaverdin::testing
