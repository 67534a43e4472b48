// The marker events of each session's event log, kept by the running server between tool calls.
//
// Markers are not in the full-text index, so an indexed search_sessions would otherwise read and
// scan every event log on every call. An entry is used only while the log still has the identity
// (device and inode), size and modification and change times it was read at: an appended,
// rewritten or replaced log is read again, and a removed one has no markers. Entries of logs that
// a whole walk no longer visits (a session deleted or moved) are dropped.
//
// Not thread-safe: the server answers one call at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <string>
#include <unordered_map>
#include <vector>

#include "common/json.hpp"
#include "platform/file.hpp"

namespace tessaverdin::mcp {

class MarkerCache {
 public:
  // Starts a walk over the sessions; see drop_unvisited.
  void begin_walk();
  // The marker events ("t" is "marker") of <session_dir>/events.jsonl in file order; none when
  // the log is missing, is not a regular file or cannot be read. Valid until the next call.
  const std::vector<Json>& markers(const std::filesystem::path& session_dir);
  // Forgets the logs not asked for since begin_walk: for a walk that visited every session.
  void drop_unvisited();

  // What the entries hold, roughly: the parsed markers' text size and the keys.
  std::size_t approximate_bytes() const;
  std::size_t size() const { return entries_.size(); }
  // How many logs were read (not answered from an entry) so far: a test seam.
  std::uint64_t reads() const { return reads_; }

 private:
  struct Entry {
    platform::FileIdentity id;
    std::vector<Json> markers;
    std::size_t bytes = 0;
    bool visited = false;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::vector<Json> none_;
  std::uint64_t reads_ = 0;
};

// The one cache of the running server.
MarkerCache& server_marker_cache();

}  // namespace tessaverdin::mcp
