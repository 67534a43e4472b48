// A session's event log as the server reads it: lines to values, and the replay of the slide
// annotation events into the annotations as they stand at the end of the log.
#pragma once

#include <filesystem>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "mcp/lib/matching.hpp"
#include "search/annotation_replay.hpp"

namespace tessaverdin::mcp {

// The event log's lines as values for scans, by the log's own line rules (store/events.hpp):
// only the lines that `finder` picks are parsed (all lines without one); `visit` gets each value
// in order and returns false to stop. Returns what the finder says of its needle (true without a
// finder).
bool for_each_event(std::string_view content, const LineFinder* finder, const std::function<bool(Json&&)>& visit);

// The session's event log, a piece of whole lines at a time (store::EventLogReader), until
// `piece` returns false: the server holds one piece of a log, never the whole file. False when
// there is no log or it cannot be read (a read that fails part-way ends it there).
bool for_each_log_piece(const std::filesystem::path& session_dir, const std::function<bool(std::string_view)>& piece);

// for_each_event over the session's log, read a piece at a time. Returns what the finder says of
// its needle over the whole log as far as it was read (true without a finder), and false when
// there is no log or it cannot be read.
bool for_each_logged_event(const std::filesystem::path& session_dir, const LineFinder* finder,
                           const std::function<bool(Json&&)>& visit);

// The live annotations after every creation, update and delete, each once, at the place of its
// first creation (also when it was deleted and created again), from events given one at a time:
// only the annotations alive so far are held (a creation as its line's text), not the events.
class AnnotationRecords {
 public:
  // Any event; those of other kinds change nothing.
  void add(const Json& event);
  // Each record has the keys annotation_id, color, document_id, kind, slide_page, text,
  // timestamp_ms.
  std::vector<Json> finish();

 private:
  search::AnnotationReplay<std::string> replay_;
};

// The same over events already read. Never fails.
std::vector<Json> replay_annotations(const std::vector<Json>& events);

// Tool get_session: {"events": [...], "session": {...}} as pretty text.
std::string get_session(const Json& args);

}  // namespace tessaverdin::mcp
