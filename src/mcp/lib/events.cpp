#include "mcp/lib/events.hpp"

#include <unordered_map>
#include <unordered_set>

#include "common/error.hpp"
#include "common/text.hpp"
#include "mcp/lib/args.hpp"
#include "mcp/lib/data.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

bool for_each_event(std::string_view content, const LineFinder* finder, const std::function<bool(Json&&)>& visit) {
  static const LineFinder kEveryLine = [] {
    LineFinder f;
    f.want_match(Needle(""));
    return f;
  }();
  return (finder != nullptr ? *finder : kEveryLine).for_each(content, [&](std::string_view line) {
    if (!is_valid_utf8(line) || trim_unicode(line).empty()) return true;
    auto v = try_parse_json(line);
    if (!v) return true;
    return visit(std::move(*v));
  });
}

std::vector<Json> parse_json_lines(std::string_view content) {
  std::vector<Json> events;
  for_each_event(content, nullptr, [&](Json&& v) {
    events.push_back(std::move(v));
    return true;
  });
  return events;
}

namespace {

std::string nested_string(const Json& event, std::string_view object_key, std::string_view key) {
  const Json* obj = member(event, object_key);
  if (obj == nullptr) return {};
  return std::string(string_member(*obj, key).value_or(""));
}

std::optional<std::string> nested_string_opt(const Json& event, std::string_view object_key,
                                             std::string_view key) {
  const Json* obj = member(event, object_key);
  if (obj == nullptr) return std::nullopt;
  auto s = string_member(*obj, key);
  if (!s) return std::nullopt;
  return std::string(*s);
}

Json record_from_creation(const Json& event, const std::string& id) {
  Json r = Json::object();
  r["annotation_id"] = id;
  r["color"] = nested_string(event, "style", "color");
  r["document_id"] = member_or_null(event, "document_id");
  r["kind"] = std::string(string_member(event, "kind").value_or(""));
  r["slide_page"] = member_or_null(event, "slide_page");
  r["text"] = nested_string(event, "geometry", "content");
  r["timestamp_ms"] = member_or_null(event, "timestamp_ms");
  return r;
}

}  // namespace

std::vector<Json> replay_annotations(const std::vector<Json>& events) {
  std::unordered_map<std::string, Json> live;
  std::unordered_set<std::string> placed;
  std::vector<std::string> order;
  for (const Json& e : events) {
    auto t = string_member(e, "t");
    if (!t) continue;
    if (*t == "slide_annotation") {
      auto id = string_member(e, "annotation_id");
      if (!id || id->empty()) continue;
      std::string key(*id);
      if (placed.insert(key).second) order.push_back(key);
      live[key] = record_from_creation(e, key);
    } else if (*t == "slide_annotation_update") {
      auto id = string_member(e, "annotation_id");
      if (!id) continue;
      auto it = live.find(std::string(*id));
      if (it == live.end()) continue;
      if (auto text = nested_string_opt(e, "geometry", "content")) it->second["text"] = *text;
      if (auto color = nested_string_opt(e, "style", "color")) it->second["color"] = *color;
    } else if (*t == "slide_annotation_delete") {
      if (auto id = string_member(e, "annotation_id")) live.erase(std::string(*id));
    }
  }
  std::vector<Json> out;
  out.reserve(live.size());
  for (const std::string& id : order) {
    auto it = live.find(id);
    if (it != live.end()) out.push_back(it->second);
  }
  return out;
}

std::string get_session(const Json& args) {
  std::string course = require_string(args, "course");
  std::string session_id = require_string(args, "session_id");
  fs::path root = data_root();
  course = validate_path_component("course", course);
  session_id = validate_path_component("session_id", session_id);
  fs::path dir = root / course / session_id;
  fs::path file = dir / "session.json";
  if (!entry_exists(file)) throw Error("session not found at " + path_to_text(file));
  Json session = parse_json_value(read_file_bytes(file));
  Json events = Json::array();
  fs::path log = dir / "events.jsonl";
  if (entry_exists(log)) {
    for (Json& e : parse_json_lines(read_file_bytes(log))) events.push_back(std::move(e));
  }
  Json out = Json::object();
  out["events"] = std::move(events);
  out["session"] = std::move(session);
  return to_pretty(out);
}

}  // namespace tessaverdin::mcp
