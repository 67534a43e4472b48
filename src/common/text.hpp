// Text helpers: UTF-8 validation, the lossy conversion of bytes and paths to text (every
// sequence that is not valid UTF-8 becomes U+FFFD), Unicode White_Space trimming and full
// lower-casing.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaverdin {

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
