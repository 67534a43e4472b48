// One-line diagnostics on standard error. The whole line, with its newline, goes out in a single
// write so that lines of different threads never interleave.
#pragma once

#include <string_view>

namespace tessaverdin {

void log_line(std::string_view line) noexcept;

}  // namespace tessaverdin
