/*
 * Reads a session's events.jsonl through store::EventLogReader, one piece of whole lines at a
 * time, parses the lines worth parsing, and hands the values to visitors that can stop early.
 * for_each_logged_event combines the finder's verdict over all pieces. AnnotationRecords feeds
 * events to search::AnnotationReplay and keeps a creation as its compact text. get_session writes
 * its answer text directly while it reads the log.
 */
#include "mcp/lib/events.hpp"

#include "mcp/lib/args.hpp"
#include "mcp/lib/data.hpp"
#include "search/annotation_replay.hpp"
#include "store/events.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

bool for_each_event(std::string_view content, const LineFinder* finder, const std::function<bool(Json&&)>& visit) {
  auto parse = [&](std::string_view line) {
    // Rejected or unparsable lines are skipped and the scan goes on; only the visitor's false
    // stops it.
    if (!store::is_usable_event_line(line)) return true;
    auto v = try_parse_json(line);
    return !v || visit(std::move(*v));
  };
  if (finder == nullptr) {
    store::for_each_event_line(content, parse);
    // Without a finder every line is a candidate and there is no needle to judge, so the answer is
    // true.
    return true;
  }
  return finder->for_each(content, parse);
}

bool for_each_log_piece(const fs::path& session_dir, const std::function<bool(std::string_view)>& piece) {
  try {
    std::optional<store::EventLogReader> reader = store::EventLogReader::open(session_dir);
    // A missing log gives false, the same as a failed read.
    if (!reader) return false;
    while (std::optional<std::string_view> p = reader->next_piece()) {
      if (!piece(*p)) break;
    }
    return true;
  } catch (const Error&) {
    return false;
  }
}

bool for_each_logged_event(const fs::path& session_dir, const LineFinder* finder,
                           const std::function<bool(Json&&)>& visit) {
  // may_occur ORs the finder's verdict over the pieces, so one piece where the needle may occur
  // makes the whole log count. more keeps the visitor's last answer so the piece loop stops as
  // well.
  bool may_occur = false, seen = false, more = true;
  auto each = [&](Json&& e) { return more = visit(std::move(e)); };
  bool read = for_each_log_piece(session_dir, [&](std::string_view piece) {
    seen = true;
    if (for_each_event(piece, finder, each)) may_occur = true;
    return more;
  });
  // An empty log: what the finder says of no text at all.
  if (read && !seen) may_occur = for_each_event({}, finder, each);
  return read && may_occur;
}

void AnnotationRecords::add(const Json& event) {
  auto string_at = [&](std::string_view object, std::string_view key) {
    const Json* v = &event;
    // An empty object name reads a top-level string. Otherwise the code first steps into that
    // member, and a missing member gives nullopt.
    if (!object.empty()) v = member(*v, object);
    return v == nullptr ? std::nullopt : string_member(*v, key);
  };
  // The event is serialized only if the replay calls the last callback, so events it does not keep
  // cost no text.
  replay_.add(string_at({}, "t"), string_at({}, "annotation_id"), string_at, [&] { return to_compact(event); });
}

std::vector<Json> AnnotationRecords::finish() {
  std::vector<Json> out;
  for (auto& live : replay_.finish()) {
    // The kept creation text is parsed back, so id, document, page and timestamp come from the
    // creation event, while color and text come from what the replay returns.
    const Json e = parse_json(live.kept);
    Json r = Json::object();
    r["annotation_id"] = member_or_null(e, "annotation_id");
    r["color"] = std::move(live.color);
    r["document_id"] = member_or_null(e, "document_id");
    // kind becomes "" when the creation has no string "kind", unlike the other copied fields,
    // which become null.
    r["kind"] = std::string(string_member(e, "kind").value_or(""));
    r["slide_page"] = member_or_null(e, "slide_page");
    r["text"] = std::move(live.content);
    r["timestamp_ms"] = member_or_null(e, "timestamp_ms");
    out.push_back(std::move(r));
  }
  return out;
}

std::vector<Json> replay_annotations(const std::vector<Json>& events) {
  AnnotationRecords records;
  for (const Json& e : events) records.add(e);
  return records.finish();
}

std::string get_session(const Json& args) {
  std::string course = require_string(args, "course");
  std::string session_id = require_string(args, "session_id");
  Json session = load_session_json(course, session_id);
  // session.json is loaded first, so a missing session fails before the log is opened.
  fs::path dir = session_folder(course, session_id);
  // The text of {"events": [...], "session": {...}} written an event at a time, as the log is
  // read: a long lecture costs the answer's text, not also a tree of all its values.
  std::string text = "{\n  \"events\": ";
  bool any = false;
  if (std::optional<store::EventLogReader> reader = store::EventLogReader::open(dir)) {
    auto refuse_over_cap = [&](std::uint64_t size) {
      // The cap is checked against the size at open and again after each piece, so a log that
      // grows past the cap while it is read also fails.
      if (size > store::kMaxAnsweredLogBytes) throw Error(store::log_too_large_text(store::events_path(dir), size));
    };
    refuse_over_cap(reader->size_at_open());
    while (std::optional<std::string_view> piece = reader->next_piece()) {
      refuse_over_cap(reader->bytes_read());
      store::for_each_event_line(*piece, [&](std::string_view line) {
        std::optional<Json> v = try_parse_json(line);
        // Unparsable lines are dropped silently, and there is no is_usable_event_line check here.
        if (!v) return true;
        text += any ? ",\n    " : "[\n    ";
        any = true;
        append_pretty(text, *v, 2);
        return true;
      });
    }
  }
  // With no events the array is written as []. Otherwise the bracket opened with the first event
  // is closed here; for example, two events give "[\n    e1,\n    e2\n  ]".
  text += any ? "\n  ],\n  \"session\": " : "[],\n  \"session\": ";
  append_pretty(text, session, 1);
  text += "\n}";
  return text;
}

}  // namespace tessaverdin::mcp
