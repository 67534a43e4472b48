// What one command call may carry, checked by every door a call comes in through (the window's
// bridge and the headless driver, on the text before they parse it) and by the dispatcher
// (before a command body runs). The bounds keep one call from making the program hold
// gigabytes, or write them into a session's files.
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
// Values in the arguments (see count_json_values: every number, literal, string, key, array and
// object). The byte cap alone does not bound what a call costs: parsed, an empty object's three
// bytes take about 80, so 16 MiB of them held a gigabyte. With this cap beside the byte cap a
// call's parsed form stays within about 12 times its text for any call of a megabyte or more,
// and within a few megabytes for smaller ones. The largest calls the program makes carry a few
// values (a file's content as one string) or one list of kMaxDocumentPaths names.
inline constexpr std::size_t kMaxArgumentValues = std::size_t{1} << 16;
// A whole call: the arguments and the envelope's few values around them.
inline constexpr std::size_t kMaxCallValues = kMaxArgumentValues + 64;
inline constexpr std::string_view kArgumentsTooManyValuesText = "command arguments with more than 65536 values";
// Document paths in one call that creates a session or adds documents to one.
inline constexpr std::size_t kMaxDocumentPaths = 10000;

}  // namespace tessaverdin
