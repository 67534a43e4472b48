#include "mcp/lib/index_search.hpp"

#include <cmath>

#include "mcp/lib/data.hpp"
#include "platform/file.hpp"
#include "search/search.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

Json index_hit_to_json(const search::SearchHit& hit) {
  Json o = Json::object();
  o["course"] = hit.course;
  o["doc_id"] = hit.doc_id ? Json(*hit.doc_id) : Json(nullptr);
  o["page"] = hit.page ? Json(*hit.page) : Json(nullptr);
  // The single-precision score widened exactly; the writer prints the shortest text that reads
  // back as that double, always with a point or an exponent.
  o["score"] = std::isfinite(hit.score) ? Json(static_cast<double>(hit.score)) : Json(nullptr);
  o["session_id"] = hit.session_id;
  o["source"] = std::string(search::chunk_kind_name(hit.source));
  o["text"] = hit.text;
  o["timestamp_ms"] = hit.timestamp_ms ? Json(*hit.timestamp_ms) : Json(nullptr);
  return o;
}

std::optional<std::vector<Json>> try_index_search(std::string_view query, const std::optional<std::string>& course,
                                                  std::uint64_t top_k, const std::vector<std::string>& sources) {
  std::vector<search::SearchHit> hits;
  fs::path root;
  try {
    hits = search::search_hybrid(query, course, top_k, sources);
    root = data_root();
  } catch (...) {
    // No index, an unreadable one or a query the engine refuses: the caller scans instead.
    return std::nullopt;
  }
  // The index keeps a session until the next build, also after its folder was deleted: such a
  // hit would name a session that get_session says is not there. One look per hit, as the
  // window's search screen does against its session lists.
  std::vector<Json> out;
  out.reserve(hits.size());
  for (const auto& h : hits) {
    if (!platform::status(root / h.course / h.session_id).is_directory()) continue;
    out.push_back(index_hit_to_json(h));
  }
  return out;
}

}  // namespace tessaverdin::mcp
