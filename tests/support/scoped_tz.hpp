// Sets the process time zone (TZ + tzset) for the scope, restoring the old one after. Use POSIX
// zone strings such as "UTC0" or "XST-2" (two hours east of UTC) so no zone database is needed.
#pragma once

#include <optional>
#include <string>

namespace tessaverdin::testing {

class ScopedTimeZone {
 public:
  explicit ScopedTimeZone(const std::string& tz);
  ~ScopedTimeZone();
  ScopedTimeZone(const ScopedTimeZone&) = delete;
  ScopedTimeZone& operator=(const ScopedTimeZone&) = delete;

 private:
  std::optional<std::string> old_;
};

}  // namespace tessaverdin::testing
