// Local time formatting with strftime patterns, and the RFC 3339 form with the local offset.
#pragma once

#include <chrono>
#include <ctime>
#include <string>
#include <string_view>

namespace tessaverdin {

using SystemTime = std::chrono::system_clock::time_point;

// strftime of the local time of `t` with `pattern` (e.g. "%Y-%m-%d_%H%M%S").
std::string format_local(SystemTime t, std::string_view pattern);
std::string format_local(std::time_t t, std::string_view pattern);

}  // namespace tessaverdin
