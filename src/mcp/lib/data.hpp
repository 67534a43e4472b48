// The server's read-only view of the folder tree: the store's data root and name checks in the
// form the server's clients use, folder listings, capped reads of regular files, and the
// course/session walk that the listing and search tools share.
//
// Every function here reads afresh on each call; what the server keeps between tool calls is the
// parsed markers of each event log (marker_cache.hpp), the session records that list_sessions
// answers with (session_cache.hpp) and the index readers of the search's threads
// (search/match.hpp). Failures are thrown as `Error` whose text is what the tool reports.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "platform/file.hpp"
#include "store/config.hpp"
#include "store/document.hpp"
#include "store/sessions.hpp"

namespace tessaverdin::mcp {

// Largest file a tool reads whole (session records, sidecars, export.md). Bigger files fail like
// unreadable ones ("File too large"). Event logs are never read whole: see events.hpp.
inline constexpr std::size_t kMaxFileBytes = std::size_t{256} << 20;

using store::data_root;
using store::is_plain_file_name;

// A course or session name from a client, checked as a name that finds a folder.
inline std::string validate_path_component(std::string_view label, std::string_view value) {
  return store::validate_path_component(label, value, store::ComponentUse::lookup);
}

// Something exists at `p` (links followed, as the desktop program's own existence checks do).
bool entry_exists(const std::filesystem::path& p);

using platform::DirEntry;
// The entries of a folder in the file system's order, "." and ".." left out. Throws Error with
// the OS text when the folder cannot be opened or an entry cannot be read.
std::vector<DirEntry> read_dir(const std::filesystem::path& dir);

// Names of the real sub-folders of `dir`, listing order, valid UTF-8 names not starting with '.'.
std::vector<std::string> list_subdirs(const std::filesystem::path& dir);

// Whole regular file, at most kMaxFileBytes; a FIFO or device is refused without blocking.
std::string read_file_bytes(const std::filesystem::path& p);
// Same, and the bytes must be valid UTF-8.
std::string read_file_text(const std::filesystem::path& p);
// The text of a read that failed because the bytes are not UTF-8.
inline constexpr std::string_view kInvalidUtf8Text = "stream did not contain valid UTF-8";

// One JSON value (any type); throws Error with the reader's text "... at line L column C".
Json parse_json_value(std::string_view bytes);

// <root>/<course>/<session_id>: the data root first ("no home directory"), then both names
// checked, course first.
std::filesystem::path session_folder(std::string_view course, std::string_view session_id);

// Parsed <root>/<course>/<session_id>/session.json after both names pass the check.
Json load_session_json(std::string_view course, std::string_view session_id);

// Stable, descending by the "date" string member (others sort as "").
void sort_sessions_newest_first(std::vector<Json>& sessions);

// The courses a walk visits: the checked `course` alone, or list_subdirs of the root.
std::vector<std::string> course_list(const std::filesystem::path& root, const std::optional<std::string>& course);

struct SessionFolder {
  const std::string& course;
  const std::string& session_id;  // folder name as text (invalid bytes become U+FFFD)
  const std::filesystem::path& dir;
};
// Visits every session folder (real folders, any name) of each course in order, skipping
// courses that do not exist. A course folder that cannot be listed throws its OS text. The
// visitor returns false to stop the whole walk.
void walk_sessions(const std::filesystem::path& root, const std::vector<std::string>& courses,
                   const std::function<bool(const SessionFolder&)>& visit);

// Member lookups on generic values that tolerate any shape.
const Json* member(const Json& v, std::string_view key);
std::optional<std::string_view> string_member(const Json& v, std::string_view key);
std::optional<std::uint64_t> uint_member(const Json& v, std::string_view key);
// A copy of the member, or null when it is missing.
Json member_or_null(const Json& v, std::string_view key);

}  // namespace tessaverdin::mcp
