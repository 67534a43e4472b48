#include "common/time.hpp"

#include <fmt/format.h>

namespace tessaverdin {

std::string format_local(std::time_t t, std::string_view pattern) {
  std::tm tm{};
  localtime_r(&t, &tm);
  std::string pat(pattern);
  char buf[256];
  std::size_t n = std::strftime(buf, sizeof buf, pat.c_str(), &tm);
  return std::string(buf, n);
}

std::string format_local(SystemTime t, std::string_view pattern) {
  return format_local(std::chrono::system_clock::to_time_t(t), pattern);
}

std::string rfc3339_local(SystemTime t, bool with_fraction) {
  auto secs = std::chrono::floor<std::chrono::seconds>(t);
  auto nanos = std::chrono::duration_cast<std::chrono::nanoseconds>(t - secs).count();
  std::time_t tt = std::chrono::system_clock::to_time_t(secs);
  std::tm tm{};
  localtime_r(&tt, &tm);
  char base[64];
  std::strftime(base, sizeof base, "%Y-%m-%dT%H:%M:%S", &tm);
  long off = tm.tm_gmtoff;
  char sign = off < 0 ? '-' : '+';
  if (off < 0) off = -off;
  std::string frac = with_fraction && nanos != 0 ? fmt::format(".{:09}", nanos) : "";
  return fmt::format("{}{}{}{:02}:{:02}", base, frac, sign, off / 3600, (off % 3600) / 60);
}

}  // namespace tessaverdin
