// The index build: a full rebuild over every course and session folder of the data root. Each
// session's transcript lines, its replayed slide annotations and its slides' text sidecars become
// chunks (one index document each); the new index is published in one step and manifest.json
// written after it. Progress goes out as "index-build-progress" events through an EventSink, so
// the build runs the same on a worker thread of the desktop program and headless.
//
// Reading inside a session never fails the build: an unreadable or malformed file, line or
// member contributes nothing, and the session still gets its manifest entry.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/event_sink.hpp"
#include "common/json.hpp"
#include "search/manifest.hpp"
#include "search/schema.hpp"

namespace tessaverdin::search {

inline constexpr std::string_view kBuildRunningText = "index build already in progress";
inline constexpr std::string_view kProgressEvent = "index-build-progress";
// Total memory budget of the build's writer.
inline constexpr std::uint64_t kWriterMemoryBudget = 52428800;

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

// Test seam: called before each chunk is added, with the number of chunks added so far. What it
// throws fails the build as a failing add would.
struct BuildHooks {
  std::function<void(std::uint64_t added)> before_add;
};

// The build itself (no slot). Throws Error with the build's failure text; an index folder that
// is a link leading out of the data root is refused before anything is written ("index folder is
// a link outside Tessaverdin root: {path}").
IndexStatus rebuild_index(EventSink& events, const BuildHooks& hooks = {});

// The command body: refuses a second build with kBuildRunningText while one runs, otherwise
// runs rebuild_index.
IndexStatus build_search_index(EventSink& events, const BuildHooks& hooks = {});

// Runs `fn` while no build can start (a build started meanwhile waits for `fn`); throws
// kBuildRunningText at once when a build is running.
void while_no_build_runs(const std::function<void()>& fn);

}  // namespace tessaverdin::search
