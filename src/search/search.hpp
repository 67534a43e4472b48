// Reading and removing the index: the ranked full-text search over every chunk (shared by the
// desktop program and the MCP server), the status of the last build from manifest.json, and the
// deletion of the whole index folder.
//
// search_hybrid opens the published index read-only for the length of one call and never
// creates, repairs or changes anything; a match spread over threads runs on threads that keep
// their own readers between calls (match.hpp). Safe to call from any thread.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "search/manifest.hpp"
#include "search/schema.hpp"

namespace tessaverdin::search {

inline constexpr std::uint64_t kDefaultTopK = 20;
inline constexpr std::uint64_t kMaxTopK = 200;

struct SearchHit {
  ChunkKind source = ChunkKind::transcript;
  std::string course;
  std::string session_id;
  std::optional<std::string> doc_id;          // none when the stored doc_id is empty
  std::optional<std::uint64_t> page;          // none when the chunk has no page (a stored 0 stays 0)
  std::optional<std::uint64_t> timestamp_ms;  // none when the chunk has no position (0 stays 0)
  std::string text;
  float score = 0;  // the engine's BM25 weight (k1 1.2, b 0.75) for this query

  bool operator==(const SearchHit&) const = default;
};

// Runs one ranked query over all chunks, best first.
// - `query` is trimmed of Unicode white space; an empty one returns no hits at once, without
//   looking at any folder (so it cannot fail).
// - `top_k`: 20 when none; 0 counts as 1 and anything above 200 as 200.
// - `course`: only chunks whose stored course equals it byte for byte.
// - `include`: only chunks whose kind word ("transcript", "slide", "highlight", "note") it holds
//   (exact match; other words are ignored, so an empty list matches nothing); none = all kinds.
// Both filters are part of the engine query, so a filtered search returns the best matches of
// that course and those kinds.
// Throws Error: "no home directory"; kNotBuiltText ("index not built — open Models… and click
// Build search index") when there is no engine folder or no database in it; "reader: {e}",
// "parse query: {e}", "search: {e}", or the engine's text alone when a hit cannot be fetched.
std::vector<SearchHit> search_hybrid(std::string_view query, const std::optional<std::string>& course,
                                     std::optional<std::uint64_t> top_k,
                                     const std::optional<std::vector<std::string>>& include);

// {source, course, session_id, doc_id, page, timestamp_ms, text, score} in that order; none as
// null; the score as the shortest text that reads back as the same 32-bit float (null when not
// finite).
OrderedJson search_hit_to_json(const SearchHit& hit);
OrderedJson search_hits_to_json(const std::vector<SearchHit>& hits);

// What the last build recorded: the not-built status when manifest.json is missing. Throws
// Error: "no home directory", the OS text when the manifest cannot be read, the JSON reader's
// text (with its position) when it does not read as a manifest. The engine folder is not looked at.
IndexStatus search_index_status();

// Removes the whole index folder (engine folder, manifest and anything else); a missing folder
// is no failure. Refused with "index build already in progress" while a build runs. Throws
// Error: "no home directory", the OS text of a failed removal.
void delete_search_index();

}  // namespace tessaverdin::search
