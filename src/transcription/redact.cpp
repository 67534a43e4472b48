#include "transcription/redact.hpp"

#include <algorithm>
#include <cstdint>
#include <vector>

#include <unicode/uchar.h>

#include "common/text.hpp"

namespace tessaverdin::transcription {

namespace {

// One character of a token or of the text: a code point (case-folded), or a byte that is not
// part of valid UTF-8, kept apart so that it never equals a code point.
using Unit = std::uint32_t;
constexpr Unit kRawByte = 0x80000000u;

Unit fold(char32_t c) { return static_cast<Unit>(u_foldCase(static_cast<UChar32>(c), U_FOLD_CASE_DEFAULT)); }

// Length of the valid UTF-8 sequence at the start of `s`, or 0.
std::size_t utf8_length(std::string_view s) {
  const auto c = static_cast<unsigned char>(s[0]);
  std::size_t n = c < 0x80                 ? 1
                  : c >= 0xC2 && c <= 0xDF ? 2
                  : c >= 0xE0 && c <= 0xEF ? 3
                  : c >= 0xF0 && c <= 0xF4 ? 4
                                           : 0;
  if (n == 0 || n > s.size()) return 0;
  return is_valid_utf8(s.substr(0, n)) ? n : 0;
}

std::vector<Unit> units_of(std::string_view token) {
  std::vector<Unit> out;
  for (std::size_t i = 0; i < token.size();) {
    if (std::size_t n = utf8_length(token.substr(i))) {
      std::size_t k = i;
      out.push_back(fold(next_code_point(token, k)));
      i += n;
    } else {
      out.push_back(kRawByte | static_cast<unsigned char>(token[i]));
      ++i;
    }
  }
  return out;
}

struct Read {
  Unit unit;
  std::size_t next;
};

int hex_at(std::string_view s, std::size_t i, std::size_t digits) {
  if (i + digits > s.size()) return -1;
  int v = 0;
  for (std::size_t k = 0; k < digits; ++k) {
    int d = hex_digit_value(s[i + k]);
    if (d < 0) return -1;
    v = v * 16 + d;
  }
  return v;
}

// The ways the text at `i` can be read as one character: as written, as a JSON escape, or as
// percent-encoded bytes. At most three.
std::size_t reads_at(std::string_view s, std::size_t i, Read (&out)[3]) {
  std::size_t n = 0;
  if (std::size_t len = utf8_length(s.substr(i))) {
    std::size_t k = i;
    out[n++] = {fold(next_code_point(s, k)), i + len};
  } else {
    out[n++] = {kRawByte | static_cast<unsigned char>(s[i]), i + 1};
  }
  if (s[i] == '\\' && i + 1 < s.size()) {
    char e = s[i + 1];
    const char* plain = "\"\\/";
    if (std::find(plain, plain + 3, e) != plain + 3) {
      out[n++] = {static_cast<Unit>(e), i + 2};
    } else if (e == 'u') {
      int hi = hex_at(s, i + 2, 4);
      if (hi >= 0) {
        std::size_t next = i + 6;
        char32_t c = static_cast<char32_t>(hi);
        int lo = s.substr(next, 2) == "\\u" ? hex_at(s, next + 2, 4) : -1;
        if (hi >= 0xD800 && hi <= 0xDBFF && lo >= 0xDC00 && lo <= 0xDFFF) {
          c = 0x10000 + ((c - 0xD800) << 10) + static_cast<char32_t>(lo - 0xDC00);
          next += 6;
        }
        out[n++] = {fold(c), next};
      }
    }
  } else if (s[i] == '%') {
    // A character in UTF-8 whose bytes are all percent-encoded.
    std::string bytes;
    std::size_t k = i;
    int b = hex_at(s, k + 1, 2);
    if (b >= 0) {
      bytes.push_back(static_cast<char>(b));
      k += 3;
      const auto lead = static_cast<unsigned char>(b);
      const std::size_t want = lead < 0x80 ? 1 : lead >= 0xF0 ? 4 : lead >= 0xE0 ? 3 : 2;
      while (bytes.size() < want && k < s.size() && s[k] == '%') {
        int more = hex_at(s, k + 1, 2);
        if (more < 0) break;
        bytes.push_back(static_cast<char>(more));
        k += 3;
      }
      if (utf8_length(bytes) == bytes.size()) {
        std::size_t at = 0;
        out[n++] = {fold(next_code_point(bytes, at)), k};
      } else {
        out[n++] = {kRawByte | lead, i + 3};
      }
    }
  }
  return n;
}

// The end of the longest occurrence of `token` that starts at `begin`, or none (npos). The text
// may be read in several ways at once, so every place a partial match may have reached is kept.
std::size_t match_end(std::string_view s, std::size_t begin, const std::vector<Unit>& token,
                      std::vector<std::size_t>& at, std::vector<std::size_t>& next) {
  at.assign(1, begin);
  for (Unit u : token) {
    next.clear();
    for (std::size_t p : at) {
      if (p >= s.size()) continue;
      Read reads[3];
      std::size_t n = reads_at(s, p, reads);
      for (std::size_t k = 0; k < n; ++k) {
        if (reads[k].unit == u && std::find(next.begin(), next.end(), reads[k].next) == next.end()) {
          next.push_back(reads[k].next);
        }
      }
    }
    if (next.empty()) return std::string_view::npos;
    at.swap(next);
  }
  return *std::max_element(at.begin(), at.end());
}

}  // namespace

std::string redacted(std::string_view text, std::span<const std::string> tokens) {
  std::vector<std::vector<Unit>> units;
  for (const auto& t : tokens) {
    if (!t.empty()) units.push_back(units_of(t));
  }
  std::vector<std::size_t> at;
  std::vector<std::size_t> next;
  // The end of the longest occurrence of any token starting at `p`, or npos.
  auto longest = [&](std::size_t p) {
    std::size_t best = std::string_view::npos;
    const auto c = static_cast<unsigned char>(text[p]);
    for (const auto& u : units) {
      // Most places cannot start a token: not an escape, and not its first letter in either case.
      if (c < 0x80 && c != '\\' && c != '%' && u[0] < 0x80 && fold(c) != u[0]) continue;
      std::size_t e = match_end(text, p, u, at, next);
      if (e != std::string_view::npos && (best == std::string_view::npos || e > best)) best = e;
    }
    return best;
  };
  std::string out;
  std::size_t copied = 0;
  for (std::size_t p = 0; p < text.size(); ++p) {
    std::size_t end = longest(p);
    if (end == std::string_view::npos) continue;
    // Occurrences that start inside this one, or just after it, join it.
    for (std::size_t q = p + 1; q <= end && q < text.size(); ++q) {
      std::size_t e = longest(q);
      if (e != std::string_view::npos) end = std::max(end, e);
    }
    out.append(text.substr(copied, p - copied));
    out += "[redacted]";
    copied = end;
    p = end - 1;
  }
  out.append(text.substr(copied));
  return out;
}

}  // namespace tessaverdin::transcription
