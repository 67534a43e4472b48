// Base64 with the standard alphabet and "=" padding (RFC 4648, section 4): how bytes travel
// inside JSON between the front end and the program.
#pragma once

#include <optional>
#include <string>
#include <string_view>

namespace tessaverdin {

std::string base64_encode(std::string_view bytes);
// Strict: length a multiple of 4, padding only at the end, no other characters (no white
// space); none when the text is not such base64.
std::optional<std::string> base64_decode(std::string_view text);

}  // namespace tessaverdin
