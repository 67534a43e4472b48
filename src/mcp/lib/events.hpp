// A session's event log as the server reads it: lines to values, and the replay of the slide
// annotation events into the annotations as they stand at the end of the log.
#pragma once

#include <functional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "mcp/lib/matching.hpp"

namespace tessaverdin::mcp {

// The event log's lines as values for scans, by the log's own line rules (store/events.hpp):
// only the lines that `finder` picks are parsed (all lines without one); `visit` gets each value
// in order and returns false to stop. Returns what the finder says of its needle (true without a
// finder).
bool for_each_event(std::string_view content, const LineFinder* finder, const std::function<bool(Json&&)>& visit);

// The live annotations after every creation, update and delete, each once, at the place of its
// first creation (also when it was deleted and created again). Each record has the keys
// annotation_id, color, document_id, kind, slide_page, text, timestamp_ms. Never fails.
std::vector<Json> replay_annotations(const std::vector<Json>& events);

// Tool get_session: {"events": [...], "session": {...}} as pretty text.
std::string get_session(const Json& args);

}  // namespace tessaverdin::mcp
