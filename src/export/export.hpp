// The two exports of a session, written next to its other files: export.json (the record and
// every usable event line, as generic JSON with sorted keys) and export.md (a lecture outline of
// slide changes, transcript segments, markers and recording starts and stops). Both read the
// session folder afresh and replace their file atomically.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "store/session_meta.hpp"

namespace tessaverdin::exports {

using store::kExportJsonName;
using store::kExportMarkdownName;

// The usable lines of the session's events.jsonl (the event log's reading rules).
std::vector<Json> read_session_events(const std::filesystem::path& session_dir);

// {"events": [...], "session": {...}} with every key sorted.
Json export_document(const store::SessionMeta& meta, const std::vector<Json>& events);
// The whole text of export.md.
std::string render_markdown(const store::SessionMeta& meta, const std::vector<Json>& events);
// "{minutes}:{seconds:02}" of a position in milliseconds; minutes are not capped at 59.
std::string format_position(std::uint64_t ms);

// Read events, then the record, then write the file; returns its path. Throws Error (OS text,
// JSON reader text); nothing is written when reading fails.
std::filesystem::path export_json(const std::filesystem::path& session_dir);
std::filesystem::path export_markdown(const std::filesystem::path& session_dir);

}  // namespace tessaverdin::exports
