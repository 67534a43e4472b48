// The session records (session.json) of each session folder, kept by the running server between
// list_sessions calls.
//
// Without it every list_sessions reads and parses every session's record again. An entry is used
// only while the record still has the identity (device and inode), size and modification and
// change times (with nanoseconds) it was read at: a rewritten, replaced or removed record is read
// again or no longer listed. A record that cannot be parsed is kept as such (its bytes decide
// it); one that could not be read is not kept, so a passing failure is retried on the next call.
// Entries of records that a whole walk no longer visits are dropped.
//
// Not thread-safe: the server answers one call at a time.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <unordered_map>

#include "platform/file.hpp"

namespace tessaverdin::mcp {

// One listed record, ready to be written into the answer.
struct SessionRecord {
  std::string date;     // the record's "date" string member, "" when it has none
  std::string element;  // the record pretty-printed as an element of a pretty array (see .cpp)
};

class SessionCache {
 public:
  // Starts a walk over the sessions; see drop_unvisited.
  void begin_walk();
  // The record of <session_dir>/session.json; none when there is nothing there, it cannot be
  // read or it is not one JSON value. It stays valid until the same record is asked for again
  // or dropped, so a walk can collect the records of all its sessions.
  const SessionRecord* record(const std::filesystem::path& session_dir);
  // Forgets the records not asked for since begin_walk: for a walk that visited every session.
  void drop_unvisited();

  std::size_t size() const { return entries_.size(); }
  // How many records were read (not answered from an entry) so far: a test seam.
  std::uint64_t reads() const { return reads_; }

 private:
  struct Entry {
    platform::FileIdentity id;
    std::optional<SessionRecord> record;  // none: the bytes are not one JSON value
    bool visited = false;
  };
  std::unordered_map<std::string, Entry> entries_;
  std::uint64_t reads_ = 0;
};

// The one cache of the running server.
SessionCache& server_session_cache();

// The pretty-printed JSON array (two-space indent) of the records' elements in this order: the
// same bytes as to_pretty of the array of their values.
std::string pretty_array_of(const std::vector<const SessionRecord*>& records);

}  // namespace tessaverdin::mcp
