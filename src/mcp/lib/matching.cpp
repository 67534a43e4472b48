#include "mcp/lib/matching.hpp"

#include <cstring>

#include "common/text.hpp"

namespace tessaverdin::mcp {

namespace {

bool is_ascii(std::string_view s) {
  for (unsigned char c : s) {
    if (c >= 0x80) return false;
  }
  return true;
}

char ascii_lower(char c) { return (c >= 'A' && c <= 'Z') ? static_cast<char>(c + 32) : c; }

}  // namespace

std::string lower_for_match(std::string_view text) {
  if (!is_ascii(text)) return to_lower_full(text);
  std::string out(text);
  for (char& c : out) c = ascii_lower(c);
  return out;
}

Needle::Needle(std::string_view query) : lower_(lower_for_match(query)), ascii_(is_ascii(lower_)) {}

bool Needle::matches(std::string_view candidate) const {
  if (lower_.empty()) return true;
  return lower_for_match(candidate).find(lower_) != std::string::npos;
}

bool Needle::may_match_line(std::string_view line) const {
  if (lower_.empty()) return true;
  for (unsigned char c : line) {
    if (c >= 0x80 || c == '\\') return true;
  }
  // Pure ASCII without escapes: lower-casing is byte-wise and every string value of the line
  // stands in it verbatim, so a needle absent from the lower-cased line is absent from all.
  if (!ascii_) return false;
  const std::size_t n = lower_.size();
  if (line.size() < n) return false;
  const char first = lower_[0];
  const char first_upper = (first >= 'a' && first <= 'z') ? static_cast<char>(first - 32) : first;
  for (std::size_t i = 0; i + n <= line.size(); ++i) {
    char c = line[i];
    if (c != first && c != first_upper) continue;
    std::size_t k = 1;
    while (k < n && ascii_lower(line[i + k]) == lower_[k]) ++k;
    if (k == n) return true;
  }
  return false;
}

bool may_hold_word(std::string_view line, std::string_view word) {
  return line.find('\\') != std::string_view::npos || line.find(word) != std::string_view::npos;
}

}  // namespace tessaverdin::mcp
