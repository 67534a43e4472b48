#include "common/log.hpp"

#include <cstdio>
#include <string>

namespace tessaverdin {

void log_line(std::string_view line) noexcept {
  try {
    std::string buf;
    buf.reserve(line.size() + 1);
    for (char c : line) buf.push_back(c == '\n' ? ' ' : c);
    buf.push_back('\n');
    // Standard error is unbuffered: the line goes out in one write, under the stream's lock.
    std::fwrite(buf.data(), 1, buf.size(), stderr);
  } catch (...) {
  }
}

}  // namespace tessaverdin
