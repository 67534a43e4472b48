// What one session folder gives the index: its transcript lines, its replayed slide annotations
// and its slides' text sidecars, as chunks with their positions, and the session's manifest
// entry. Reading never fails: an unreadable or malformed file, line or member contributes
// nothing, and the session still gets its entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "search/manifest.hpp"
#include "search/schema.hpp"

namespace tessaverdin::search {

// The values of the non-blank lines of an event log that parse whole as JSON, in file order.
// Lines are split at "\n" (a "\r" before it is dropped); a line that is not valid UTF-8 is
// skipped like one that does not parse.
std::vector<JsonDocument> parse_json_lines(std::string_view text);

// One slide annotation as the end of the log leaves it. `slide_page` and `timestamp_ms` are
// none when the creating event had no such member; a member that is not a non-negative integer
// reads as 0.
struct ReplayedAnnotation {
  std::string kind;
  std::string document_id;
  std::string content;
  std::optional<std::uint64_t> slide_page;
  std::optional<std::uint64_t> timestamp_ms;

  bool operator==(const ReplayedAnnotation&) const = default;
};

// Replays "slide_annotation", "slide_annotation_update" and "slide_annotation_delete" events:
// every annotation alive at the end appears once, at the place of its first creation, with the
// values of its last creation and later updates.
std::vector<ReplayedAnnotation> replay_annotations(const std::vector<JsonDocument>& events);

// One chunk of a session before it becomes an index document.
struct Chunk {
  ChunkKind kind = ChunkKind::transcript;
  std::string text;    // trimmed, never empty
  std::string doc_id;  // "" for transcripts
  std::optional<std::uint64_t> page;
  std::optional<std::uint64_t> timestamp_ms;

  bool operator==(const Chunk&) const = default;
};

struct SessionChunks {
  SessionEntry entry;
  std::vector<Chunk> chunks;  // transcripts, then annotations, then slides
  std::uint64_t transcript_chunks = 0;
  std::uint64_t slide_chunks = 0;
  std::uint64_t annotation_chunks = 0;
};

// Reads one session folder <data root>/<course>/<session>; never fails.
SessionChunks collect_session_chunks(const std::filesystem::path& session_folder, const std::string& course);

}  // namespace tessaverdin::search
