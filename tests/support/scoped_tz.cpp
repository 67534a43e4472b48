/*
 * Saves TZ only when set, so the destructor unsets an absent one; tzset after each change makes
 * the C library reread the zone.
 */
#include "support/scoped_tz.hpp"

#include <cstdlib>
#include <ctime>

namespace tessaverdin::testing {

ScopedTimeZone::ScopedTimeZone(const std::string& tz) {
  if (const char* old = std::getenv("TZ")) old_ = old;
  ::setenv("TZ", tz.c_str(), 1);
  ::tzset();
}

ScopedTimeZone::~ScopedTimeZone() {
  if (old_) {
    ::setenv("TZ", old_->c_str(), 1);
  } else {
    ::unsetenv("TZ");
  }
  ::tzset();
}

}  // namespace tessaverdin::testing
