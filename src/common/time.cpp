/*
 * Formats the local wall-clock time with a strftime pattern; the SystemTime overload converts to
 * time_t and delegates to the time_t one.
 */
#include "common/time.hpp"

namespace tessaverdin {

std::string format_local(std::time_t t, std::string_view pattern) {
  std::tm tm{};
  // localtime_r fills this tm rather than a shared static buffer.
  localtime_r(&t, &tm);
  std::string pat(pattern);
  char buf[256];
  // strftime returns 0 when the result does not fit in 256 bytes, so such output comes back as an
  // empty string.
  std::size_t n = std::strftime(buf, sizeof buf, pat.c_str(), &tm);
  return std::string(buf, n);
}

std::string format_local(SystemTime t, std::string_view pattern) {
  return format_local(std::chrono::system_clock::to_time_t(t), pattern);
}

}  // namespace tessaverdin
