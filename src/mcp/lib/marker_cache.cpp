/*
 * Keeps the marker events read from each event log, keyed by the log's path, together with the
 * file identity taken at read time, and answers from that entry while the identity still matches.
 * A full walk calls begin_walk, then markers for each session, then drop_unvisited, which discards
 * the entries the walk did not reach. approximate_bytes sums the estimates made at read time.
 */
#include "mcp/lib/marker_cache.hpp"

#include "mcp/lib/data.hpp"
#include "mcp/lib/events.hpp"
#include "mcp/lib/matching.hpp"
#include "platform/file.hpp"
#include "store/events.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

void MarkerCache::begin_walk() {
  for (auto& [key, entry] : entries_) entry.visited = false;
}

const std::vector<Json>& MarkerCache::markers(const fs::path& session_dir) {
  fs::path log = store::events_path(session_dir);
  platform::FileStatus st = platform::status(log);
  if (!st.is_regular()) {
    // A log that is gone or is not a regular file loses its entry and gets the shared empty
    // vector.
    entries_.erase(log.native());
    return none_;
  }
  platform::FileIdentity id = st.identity();
  auto it = entries_.find(log.native());
  if (it != entries_.end() && it->second.id == id) {
    it->second.visited = true;
    return it->second.markers;
  }
  // The identity is taken before the read: a log that changes meanwhile no longer matches it and
  // is read again next time.
  Entry entry;
  entry.id = id;
  entry.visited = true;
  ++reads_;
  LineFinder finder;
  // The finder preselects lines holding the exact bytes "marker", with no case folding; the "t"
  // check below keeps only real marker events.
  finder.want_word("marker");
  for_each_logged_event(session_dir, &finder, [&](Json&& e) {
    if (string_member(e, "t") == "marker") {
      entry.bytes += to_compact(e).size();
      entry.markers.push_back(std::move(e));
    }
    return true;
  });
  // The estimate adds the path key and the entry struct to the markers' compact text sizes.
  entry.bytes += log.native().size() + sizeof(Entry);
  // Replaces any stale entry for the same path.
  auto [pos, inserted] = entries_.insert_or_assign(log.native(), std::move(entry));
  return pos->second.markers;
}

void MarkerCache::drop_unvisited() {
  std::erase_if(entries_, [](const auto& kv) { return !kv.second.visited; });
}

std::size_t MarkerCache::approximate_bytes() const {
  std::size_t n = 0;
  for (const auto& [key, entry] : entries_) n += entry.bytes;
  return n;
}

MarkerCache& server_marker_cache() {
  // A function-local static, built on first use and shared by every caller.
  static MarkerCache cache;
  return cache;
}

}  // namespace tessaverdin::mcp
