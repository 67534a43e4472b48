// What one command call may carry, checked by every door a call comes in through (the window's
// bridge and the headless driver, before they parse the call) and by the dispatcher (before a
// command body runs). The bounds keep one call from making the program hold gigabytes, or write
// them into a session's files.
#pragma once

#include <cstddef>
#include <string_view>

namespace tessaverdin {

// The arguments, as compact JSON text.
inline constexpr std::size_t kMaxArgumentBytes = std::size_t{16} << 20;
// A whole call as it arrives (arguments, command name and the envelope around them); a door
// that cannot yet tell the arguments apart refuses anything longer than this.
inline constexpr std::size_t kMaxCallBytes = kMaxArgumentBytes + (std::size_t{64} << 10);
inline constexpr std::string_view kArgumentsTooLargeText = "command arguments larger than 16 MiB";
// Document paths in one call that creates a session or adds documents to one.
inline constexpr std::size_t kMaxDocumentPaths = 10000;

}  // namespace tessaverdin
