/*
 * Runs a search from raw query bytes to hits. The text is made valid UTF-8 and trimmed, checked
 * for size, parsed against the opened reader, and matched with both filters in the request.
 * Decoded candidates are then checked against their stored course and kind. The match is repeated
 * with a doubled limit until k hits are kept or the engine has no more. The JSON helpers turn hits
 * into ordered objects, and the status and delete functions work only from the index folder and
 * its manifest.
 */
#include "search/search.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <xapian.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"
#include "search/build.hpp"
#include "search/engine.hpp"
#include "search/match.hpp"

namespace tessaverdin::search {

namespace fs = std::filesystem;

namespace {

OrderedJson optional_json(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }
OrderedJson optional_json(const std::optional<std::uint64_t>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }

// The shortest decimal that reads back as `f`, held as the double of that decimal so that the
// JSON writer prints the same short digits.
OrderedJson score_json(float f) {
  // to_chars on a float gives the shortest digits that read back as that float; parsing them as a
  // double keeps those digits, whereas widening the float directly would print its longer binary
  // value (0.1f would show as 0.100000001…).
  if (!std::isfinite(f)) return OrderedJson(nullptr);
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return OrderedJson(d);
}

}  // namespace

std::vector<SearchHit> search_hybrid(std::string_view query, const std::optional<std::string>& course,
                                     std::optional<std::uint64_t> top_k,
                                     const std::optional<std::vector<std::string>>& include) {
  // Invalid bytes are replaced instead of refused, since the size check and the parser both
  // require valid UTF-8.
  std::string valid = is_valid_utf8(query) ? std::string(query) : lossy_utf8(query);
  std::string text(trim_unicode(valid));
  // Returns before index_dir is called, so an empty query never touches the index or the home
  // directory.
  if (text.empty()) return {};
  check_query_size(text);

  fs::path index = index_dir();
  fs::path folder;
  Xapian::Database db = open_index_reader(index, &folder);
  // Passing the database lets the parser leave out words the index does not hold.
  Xapian::Query parsed = parse_query_text(text, &db);

  // For example, top_k 0 gives k 1, 500 gives 200, and none gives 20.
  std::uint64_t k = std::clamp<std::uint64_t>(top_k.value_or(kDefaultTopK), 1, kMaxTopK);
  MatchRequest request;
  request.text = text;
  request.course = course;
  // Without include, request.wanted keeps MatchRequest's own initial values; with it, a kind is
  // wanted only when its exact word is in the list.
  if (include) {
    for (ChunkKind kind : kAllChunkKinds) {
      request.wanted[static_cast<int>(kind)] =
          std::find(include->begin(), include->end(), chunk_kind_name(kind)) != include->end();
    }
  }
  // The engine query holds both filters, so its best k candidates are the best k hits; only a
  // candidate whose stored course or kind differs from its terms (a hashed value shared by two
  // courses) is dropped, and then the match is run again for more.
  request.limit = static_cast<Xapian::doccount>(k);
  request.with_data = true;
  unsigned threads = 1;
  try {
    // Engine errors here are rewrapped as "search: …", the same as those of the conversion inside
    // parse_query_text.
    threads = match_threads(db, parsed);
  } catch (const Xapian::Error& e) {
    throw Error("search: " + engine_error_text(e));
  }
  std::vector<SearchHit> hits;
  for (;;) {
    std::vector<Candidate> candidates = match_candidates(db, folder, request, threads);
    hits.clear();
    hits.reserve(k);
    for (const Candidate& c : candidates) {
      if (hits.size() >= k) break;
      ChunkData d = decode_chunk_data(c.data);
      // Rechecks the stored values, because a hashed course or kind term may be shared by two
      // different values.
      if (course && d.course != *course) continue;
      std::optional<ChunkKind> kind = chunk_kind_from_name(d.source);
      if (!kind || !request.wanted[static_cast<int>(*kind)]) continue;
      SearchHit h;
      h.source = *kind;
      h.course = std::move(d.course);
      h.session_id = std::move(d.session_id);
      if (!d.doc_id.empty()) h.doc_id = std::move(d.doc_id);
      h.page = d.page;
      h.timestamp_ms = d.timestamp_ms;
      h.text = std::move(d.text);
      h.score = static_cast<float>(c.weight);
      hits.push_back(std::move(h));
    }
    // Stops once k hits are kept, or when the engine returned fewer candidates than asked, since
    // none remain. Otherwise the limit doubles: with k 20 and 3 of 20 candidates rejected, the
    // match reruns with limit 40.
    if (hits.size() >= k || candidates.size() < request.limit) break;
    request.limit *= 2;
  }
  return hits;
}

OrderedJson search_hit_to_json(const SearchHit& h) {
  OrderedJson o = OrderedJson::object();
  o["source"] = std::string(chunk_kind_name(h.source));
  o["course"] = h.course;
  o["session_id"] = h.session_id;
  o["doc_id"] = optional_json(h.doc_id);
  o["page"] = optional_json(h.page);
  o["timestamp_ms"] = optional_json(h.timestamp_ms);
  o["text"] = h.text;
  o["score"] = score_json(h.score);
  return o;
}

OrderedJson search_hits_to_json(const std::vector<SearchHit>& hits) {
  OrderedJson a = OrderedJson::array();
  for (const auto& h : hits) a.push_back(search_hit_to_json(h));
  return a;
}

IndexStatus search_index_status() {
  fs::path manifest = manifest_path();
  // A missing manifest gives the not-built status without reading anything.
  if (!platform::status(manifest).exists()) return IndexStatus{};
  std::string bytes = platform::read_regular_file(manifest);
  return status_from_manifest(deserialize_manifest(bytes));
}

void delete_search_index() {
  fs::path index = index_dir();
  // The existence check, the reader release and the removal all run inside while_no_build_runs.
  while_no_build_runs([&] {
    if (!platform::link_status(index).exists()) return;
    // Readers kept by match threads are released first so they no longer hold the folder's files
    // while it is removed.
    release_match_readers();
    std::error_code ec;
    // The error_code overload turns a failure into os_error with the OS code rather than a
    // filesystem exception.
    fs::remove_all(index, ec);
    if (ec) throw os_error(ec.value());
  });
}

}  // namespace tessaverdin::search
