// list_courses and list_sessions: the course folders of the data root, and every session record
// newest first.
#include <algorithm>

#include "common/error.hpp"
#include "mcp/lib/args.hpp"
#include "mcp/lib/data.hpp"
#include "mcp/lib/session_cache.hpp"
#include "mcp/lib/tools.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

std::string list_courses(const Json&) {
  fs::path root = data_root();
  if (!entry_exists(root)) {
    return "No Tessaverdin data directory found at ~/Tessaverdin/. Open the Tessaverdin app and create a session.";
  }
  std::vector<std::string> names = list_subdirs(root);
  std::sort(names.begin(), names.end());
  Json out = Json::array();
  for (auto& n : names) out.push_back(std::move(n));
  return to_pretty(out);
}

std::string list_sessions(const Json& args) {
  fs::path root = data_root();
  if (!entry_exists(root)) return "[]";
  std::optional<std::string> course = string_arg(args, "course");
  std::vector<std::string> courses = course_list(root, course);
  // Records come from the server's cache: an unchanged one is neither read nor parsed again.
  SessionCache& cache = server_session_cache();
  cache.begin_walk();
  std::vector<const SessionRecord*> sessions;
  walk_sessions(root, courses, [&](const SessionFolder& s) {
    if (const SessionRecord* r = cache.record(s.dir)) sessions.push_back(r);
    return true;
  });
  if (!course) cache.drop_unvisited();
  // Stable, descending by date, as sort_sessions_newest_first orders the values.
  std::stable_sort(sessions.begin(), sessions.end(),
                   [](const SessionRecord* a, const SessionRecord* b) { return a->date > b->date; });
  return pretty_array_of(sessions);
}

}  // namespace tessaverdin::mcp
