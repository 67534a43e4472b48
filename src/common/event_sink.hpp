// EventSink: where a command or a background job sends its events to the front end. The window
// posts them to the page; the headless driver prints them. emit() may be called from any thread,
// never blocks for long, and never throws (a failed emit is ignored).
#pragma once

#include <string_view>

#include "common/json.hpp"

namespace tessaverdin {

class EventSink {
 public:
  virtual ~EventSink() = default;
  virtual void emit(std::string_view name, const Json& payload) noexcept = 0;
};

// Discards every event.
class NullEventSink final : public EventSink {
 public:
  void emit(std::string_view, const Json&) noexcept override {}
};

}  // namespace tessaverdin
