#include "mcp/lib/index_search.hpp"

namespace tessaverdin::mcp {

std::optional<std::vector<Json>> try_index_search(std::string_view, const std::optional<std::string>&,
                                                  std::uint64_t, const std::vector<std::string>&) {
  return std::nullopt;
}

}  // namespace tessaverdin::mcp
