// Keeping sign-in tokens out of the texts a user or a log sees. A proxy may echo a token in
// another form than it was sent: inside a JSON string (any character as \uXXXX, a '/' as \/, a
// '"' as \"), percent-encoded as in a URL or form (either case of hex digits), or upper- or
// lower-cased. Every such form is found, in any mixture, one character at a time.
#pragma once

#include <span>
#include <string>
#include <string_view>

namespace tessaverdin::transcription {

// `text` with every occurrence of each token, in any of the forms above, replaced by
// "[redacted]". Occurrences that overlap or touch become one mark, so no piece of a token is left
// beside it; at each place the longest occurrence counts. Memory stays that of the output,
// whatever a reply repeats. Bytes that are not valid UTF-8 match themselves (or their %XX form)
// only.
std::string redacted(std::string_view text, std::span<const std::string> tokens);

}  // namespace tessaverdin::transcription
