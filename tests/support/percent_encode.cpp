#include "support/percent_encode.hpp"

#include <cctype>
#include <cstdio>

namespace tessaverdin::testing {

// Encodes each byte outside letters, digits and -_.~ as % and two uppercase hex digits, so "a b/c"
// becomes a%20b%2Fc.
std::string percent_encode(const std::string& s) {
  std::string out;
  for (unsigned char c : s) {
    if (std::isalnum(c) || c == '-' || c == '_' || c == '.' || c == '~') {
      out += static_cast<char>(c);
    } else {
      char buf[4];
      std::snprintf(buf, sizeof buf, "%%%02X", c);
      out += buf;
    }
  }
  return out;
}

}  // namespace tessaverdin::testing
