// Text helpers: UTF-8 validation, the lossy conversion of bytes and paths to text (every
// sequence that is not valid UTF-8 becomes U+FFFD), Unicode White_Space trimming and full
// lower-casing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaverdin {

// What a lead byte of 0x80 or more asks of the bytes after it in well-formed UTF-8: how many
// continuation bytes follow (0 when no sequence starts with it: a continuation byte, C0, C1 or
// F5..FF) and the range the first of them must lie in (the later ones are 80..BF). The one
// statement of the rule, which rules out overlong forms, surrogates and code points past U+10FFFF.
struct Utf8Lead {
  int continuation = 0;
  unsigned char lo = 0x80, hi = 0xBF;
};
constexpr Utf8Lead utf8_lead(unsigned char c) noexcept {
  if (c >= 0xC2 && c <= 0xDF) return {1, 0x80, 0xBF};
  if (c == 0xE0) return {2, 0xA0, 0xBF};
  if ((c >= 0xE1 && c <= 0xEC) || c == 0xEE || c == 0xEF) return {2, 0x80, 0xBF};
  if (c == 0xED) return {2, 0x80, 0x9F};
  if (c == 0xF0) return {3, 0x90, 0xBF};
  if (c >= 0xF1 && c <= 0xF3) return {3, 0x80, 0xBF};
  if (c == 0xF4) return {3, 0x80, 0x8F};
  return {};
}

bool is_valid_utf8(std::string_view bytes) noexcept;
// Invalid sequences become U+FFFD, one per maximal invalid subpart.
std::string lossy_utf8(std::string_view bytes);
// A path as text for the front end and for messages.
std::string path_to_text(const std::filesystem::path& p);

// True for code points with the Unicode White_Space property.
bool is_unicode_white_space(char32_t c) noexcept;
// Removes leading and trailing White_Space; the input must be valid UTF-8.
std::string_view trim_unicode(std::string_view s) noexcept;
// Full lower-case mapping (root locale, final sigma handled); the input must be valid UTF-8.
std::string to_lower_full(std::string_view s);

// Decodes the code point at `i` of valid UTF-8 text and advances `i`.
char32_t next_code_point(std::string_view s, std::size_t& i) noexcept;
// The value of one hex digit (either case), or -1.
int hex_digit_value(char c) noexcept;

}  // namespace tessaverdin
