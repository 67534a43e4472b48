// The server's only way into the full-text index: one read-only search of the shared search
// library. Any failure of it (no index, an unreadable one, a query the engine refuses) is
// "none", and the tools fall back to scanning the session files.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tessaverdin::search {
struct SearchHit;
}

namespace tessaverdin::mcp {

// course, doc_id, page, score, session_id, source, text, timestamp_ms; missing values as null.
Json index_hit_to_json(const search::SearchHit& hit);

// Index hit objects (course, doc_id, page, score, session_id, source, text, timestamp_ms) in
// the index's order, at most top_k of them; none when the index cannot be searched. A hit whose
// session folder <root>/<course>/<session_id> is no longer there (deleted since the build) is
// left out, and the others are kept as they are: the answer can then hold fewer than top_k.
std::optional<std::vector<Json>> try_index_search(std::string_view query, const std::optional<std::string>& course,
                                                  std::uint64_t top_k, const std::vector<std::string>& sources);

}  // namespace tessaverdin::mcp
