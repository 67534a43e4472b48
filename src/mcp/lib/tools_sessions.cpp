// list_courses and list_sessions: the course folders of the data root, and every session record
// newest first.
#include <algorithm>

#include "common/error.hpp"
#include "mcp/lib/args.hpp"
#include "mcp/lib/data.hpp"
#include "mcp/lib/tools.hpp"
#include "store/session_meta.hpp"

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
  std::vector<std::string> courses = course_list(root, string_arg(args, "course"));
  std::vector<Json> sessions;
  walk_sessions(root, courses, [&](const SessionFolder& s) {
    fs::path file = s.dir / store::kSessionFileName;
    if (!entry_exists(file)) return true;
    try {
      sessions.push_back(parse_json_value(read_file_bytes(file)));
    } catch (const Error&) {
      // An unreadable or broken record is not listed.
    }
    return true;
  });
  sort_sessions_newest_first(sessions);
  Json out = Json::array();
  for (auto& s : sessions) out.push_back(std::move(s));
  return to_pretty(out);
}

}  // namespace tessaverdin::mcp
