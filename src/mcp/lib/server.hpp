// The JSON-RPC 2.0 loop over standard input and output: one message per line in, one compact
// reply line per request out, each written before the next line is read. Requests are
// initialize, ping, shutdown, tools/list and tools/call; "exit" without an id ends the loop.
// Notifications and lines that are not one JSON object get no reply at all.
#pragma once

#include <cstddef>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"
#include "common/version.hpp"

namespace tessaverdin::mcp {

inline constexpr std::string_view kServerName = "tessaverdin-mcp";
inline constexpr std::string_view kServerVersion = kProgramVersion;
inline constexpr std::string_view kProtocolVersion = "2024-11-05";
// A longer input line is dropped like an unparsable one (its bytes are still read and checked).
inline constexpr std::size_t kMaxLineBytes = std::size_t{4} << 20;
// A line holding more values than this (count_json_values) is dropped like an overlong one, before
// it is parsed: 4 MiB of empty objects would take over 250 MiB parsed. A request of this server's
// tools carries a few values.
inline constexpr std::size_t kMaxLineValues = std::size_t{1} << 16;
// A line nested this deep (outermost array or object = 1) counts as unparsable.
inline constexpr std::size_t kMaxLineNesting = 128;

Json initialize_result();

struct LineOutcome {
  std::optional<Json> reply;  // none: nothing is written
  bool exit = false;          // the "exit" notification
};
// One input line without its line break.
LineOutcome handle_line(std::string_view line);
// One parsed message.
LineOutcome handle_message(const Json& message);

// A read error, invalid UTF-8 on input, or a failed write: the loop ends, and the program
// writes "Error: {description}" to standard error and exits with code 1.
struct StdioFailure {
  std::string description;
};

enum class LoopEnd { EndOfInput, ExitNotification };
// Runs on standard input and output until end of input or the exit notification; throws
// StdioFailure.
LoopEnd run_stdio_server();

}  // namespace tessaverdin::mcp
