// get_highlights: the highlight and text-note annotations of every session in scope, replayed
// to their current state and tagged with their course and session.
#include "mcp/lib/args.hpp"
#include "mcp/lib/data.hpp"
#include "mcp/lib/events.hpp"
#include "mcp/lib/matching.hpp"
#include "mcp/lib/tools.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

std::string get_highlights(const Json& args) {
  std::optional<std::string> course = string_arg(args, "course");
  std::optional<std::string> session_id = string_arg(args, "session_id");
  std::optional<std::string> kind = string_arg(args, "kind");
  fs::path root = data_root();
  // Without a data folder there are no sessions, so the answer is the empty array and nothing is
  // walked.
  if (!entry_exists(root)) return "[]";
  std::vector<std::string> courses = course_list(root, course);
  LineFinder finder;
  // Only lines whose bytes may hold a string containing "slide_annotation" are parsed, so other
  // events never reach the replay.
  finder.want_word("slide_annotation");
  Json out = Json::array();
  walk_sessions(root, courses, [&](const SessionFolder& s) {
    // A session filter skips other sessions but returns true so the walk goes on.
    if (session_id && s.session_id != *session_id) return true;
    AnnotationRecords records;
    for_each_logged_event(s.dir, &finder, [&](Json&& e) {
      records.add(e);
      return true;
    });
    // finish() gives the replayed records; only the highlight and text kinds are kept, and a kind
    // argument narrows them further.
    for (Json& record : records.finish()) {
      auto k = string_member(record, "kind");
      if (!k || (*k != "highlight" && *k != "text")) continue;
      if (kind && *k != *kind) continue;
      record["course"] = s.course;
      record["session_id"] = s.session_id;
      out.push_back(std::move(record));
    }
    return true;
  });
  return to_pretty(out);
}

}  // namespace tessaverdin::mcp
