/*
 * Wraps the JSON member readers of data.hpp into the argument helpers that tools call, adding the
 * "missing" error for required strings and the top_k default and bounds.
 */
#include "mcp/lib/args.hpp"

#include <algorithm>

#include "common/error.hpp"
#include "mcp/lib/data.hpp"

namespace tessaverdin::mcp {

std::optional<std::string> string_arg(const Json& args, std::string_view key) {
  auto s = string_member(args, key);
  if (!s) return std::nullopt;
  return std::string(*s);
}

std::string require_string(const Json& args, std::string_view key) {
  auto s = string_arg(args, key);
  if (!s) throw Error("missing " + std::string(key));
  return *s;
}

std::optional<std::uint64_t> uint_arg(const Json& args, std::string_view key) { return uint_member(args, key); }

std::uint64_t top_k_arg(const Json& args) {
  auto k = uint_arg(args, "top_k");
  if (!k) return 20;
  // Example: 0 becomes 1, 500 becomes 200, and 50 stays 50.
  return std::clamp<std::uint64_t>(*k, 1, 200);
}

}  // namespace tessaverdin::mcp
