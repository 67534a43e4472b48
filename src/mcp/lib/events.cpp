#include "mcp/lib/events.hpp"

#include "mcp/lib/args.hpp"
#include "mcp/lib/data.hpp"
#include "search/annotation_replay.hpp"
#include "store/events.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

bool for_each_event(std::string_view content, const LineFinder* finder, const std::function<bool(Json&&)>& visit) {
  auto parse = [&](std::string_view line) {
    if (!store::is_usable_event_line(line)) return true;
    auto v = try_parse_json(line);
    return !v || visit(std::move(*v));
  };
  if (finder == nullptr) {
    store::for_each_event_line(content, parse);
    return true;
  }
  return finder->for_each(content, parse);
}

std::vector<Json> replay_annotations(const std::vector<Json>& events) {
  auto string_at = [&](std::size_t i, std::string_view object, std::string_view key) {
    const Json* v = &events[i];
    if (!object.empty()) v = member(*v, object);
    return v == nullptr ? std::nullopt : string_member(*v, key);
  };
  std::vector<Json> out;
  for (search::LiveAnnotation& live : search::replay_annotations(events.size(), string_at)) {
    const Json& e = events[live.created];
    Json r = Json::object();
    r["annotation_id"] = member_or_null(e, "annotation_id");
    r["color"] = std::move(live.color);
    r["document_id"] = member_or_null(e, "document_id");
    r["kind"] = std::string(string_member(e, "kind").value_or(""));
    r["slide_page"] = member_or_null(e, "slide_page");
    r["text"] = std::move(live.content);
    r["timestamp_ms"] = member_or_null(e, "timestamp_ms");
    out.push_back(std::move(r));
  }
  return out;
}

std::string get_session(const Json& args) {
  std::string course = require_string(args, "course");
  std::string session_id = require_string(args, "session_id");
  Json session = load_session_json(course, session_id);
  fs::path dir = session_folder(course, session_id);
  Json events = Json::array();
  if (auto log = store::read_event_log(dir, kMaxFileBytes)) {
    for (Json& e : store::parse_event_lines(*log)) events.push_back(std::move(e));
  }
  Json out = Json::object();
  out["events"] = std::move(events);
  out["session"] = std::move(session);
  return to_pretty(out);
}

}  // namespace tessaverdin::mcp
