// manifest.json: the summary of the last successful build (counts per chunk kind and one entry
// per session folder walked), its writer and its strict reader, and IndexStatus, the record that
// the build and the status command return.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tessaverdin::search {

struct SessionEntry {
  std::string course;
  std::optional<std::uint64_t> events_mtime;        // whole seconds since 1970, none if unknown
  std::map<std::string, std::uint64_t> docs_mtime;  // document id -> sidecar mtime (seconds)
  std::uint64_t chunk_count = 0;

  bool operator==(const SessionEntry&) const = default;
};

struct Manifest {
  std::uint32_t schema_version = 0;
  std::optional<std::string> last_built_at;      // "%Y-%m-%d %H:%M:%S", local time
  std::map<std::string, SessionEntry> sessions;  // by session folder name, byte order
  std::uint64_t total_chunks = 0;
  std::uint64_t transcript_chunks = 0;
  std::uint64_t slide_chunks = 0;
  std::uint64_t annotation_chunks = 0;

  bool operator==(const Manifest&) const = default;
};

struct IndexStatus {
  bool built = false;
  std::uint32_t schema_version = 0;
  std::uint64_t total_chunks = 0;
  std::uint64_t transcript_chunks = 0;
  std::uint64_t slide_chunks = 0;
  std::uint64_t annotation_chunks = 0;
  std::uint64_t sessions_indexed = 0;
  std::optional<std::string> last_built_at;

  bool operator==(const IndexStatus&) const = default;
};

// The file form: pretty, two-space indent, every key always written, no final newline.
std::string write_manifest(const Manifest& m);
// Strict record reading (object or array form, duplicate and missing fields, positions);
// throws JsonError.
Manifest deserialize_manifest(std::string_view bytes);

// The status a manifest describes (`built` true).
IndexStatus status_from_manifest(const Manifest& m);
// The eight keys in declaration order.
OrderedJson index_status_to_json(const IndexStatus& s);

}  // namespace tessaverdin::search
