// How a tool reads its arguments: a string counts only when it is a JSON string, an integer
// only when it is written as a non-negative integer; anything else is absent, never an error.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tessaverdin::mcp {

std::optional<std::string> string_arg(const Json& args, std::string_view key);
// The string, or Error "missing {key}".
std::string require_string(const Json& args, std::string_view key);
std::optional<std::uint64_t> uint_arg(const Json& args, std::string_view key);
// 20 when absent, else clamped into 1..200.
std::uint64_t top_k_arg(const Json& args);

}  // namespace tessaverdin::mcp
