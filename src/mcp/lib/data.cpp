/*
 * Builds the server's checked lookups on top of the platform and store helpers. A session folder
 * is made from the data root and two validated names, and session.json is read whole under the
 * size cap and parsed, with JSON reader errors rethrown as Error. walk_sessions goes through each
 * course's sub-folders in listing order and hands the visitor references that live only for that
 * call. The member helpers accept values of any shape and answer null or nullopt instead of
 * throwing.
 */
#include "mcp/lib/data.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"
#include "platform/home.hpp"
#include "store/events.hpp"
#include "store/session_meta.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

bool entry_exists(const fs::path& p) { return platform::status(p).exists(); }

std::vector<DirEntry> read_dir(const fs::path& dir) { return platform::list_directory(dir); }

std::vector<std::string> list_subdirs(const fs::path& dir) { return store::list_subdirs_unsorted(dir); }

std::string read_file_bytes(const fs::path& p) { return platform::read_regular_file(p, kMaxFileBytes); }

std::string read_file_text(const fs::path& p) {
  std::string bytes = read_file_bytes(p);
  // The bytes come back unchanged; only the check differs from read_file_bytes, and the failure
  // text is always kInvalidUtf8Text.
  if (!is_valid_utf8(bytes)) throw Error(std::string(kInvalidUtf8Text));
  return bytes;
}

Json parse_json_value(std::string_view bytes) {
  try {
    return parse_json(bytes);
  } catch (const JsonError& e) {
    // Converts the reader's JsonError so callers catch one Error type, whose text the tool
    // reports.
    throw Error(e.text());
  }
}

fs::path session_folder(std::string_view course, std::string_view session_id) {
  // The data root is taken before either name is checked, so a missing home directory is reported
  // ahead of a bad name.
  fs::path root = data_root();
  std::string c = validate_path_component("course", course);
  std::string s = validate_path_component("session_id", session_id);
  return root / c / s;
}

Json load_session_json(std::string_view course, std::string_view session_id) {
  fs::path file = session_folder(course, session_id) / store::kSessionFileName;
  // A missing session.json fails here with its full path; a present file that cannot be read or is
  // too large fails in the read instead.
  if (!entry_exists(file)) throw Error("session not found at " + path_to_text(file));
  return parse_json_value(read_file_bytes(file));
}

void sort_sessions_newest_first(std::vector<Json>& sessions) {
  // Dates compare as plain strings. A session without a string "date" keys as "" and so sorts
  // after every dated one, and stable_sort keeps equal keys in their input order.
  auto key = [](const Json& v) -> std::string_view { return string_member(v, "date").value_or(""); };
  std::stable_sort(sessions.begin(), sessions.end(), [&](const Json& a, const Json& b) { return key(a) > key(b); });
}

std::vector<std::string> course_list(const fs::path& root, const std::optional<std::string>& course) {
  // A named course is only checked, not looked up; walk_sessions later skips it if its folder does
  // not exist.
  if (course) return {validate_path_component("course", *course)};
  return list_subdirs(root);
}

void walk_sessions(const fs::path& root, const std::vector<std::string>& courses,
                   const std::function<bool(const SessionFolder&)>& visit) {
  for (const std::string& course : courses) {
    fs::path course_dir = root / course;
    if (!entry_exists(course_dir)) continue;
    for (const DirEntry& e : read_dir(course_dir)) {
      if (!e.is_dir) continue;
      // Folder names may be any bytes. The visitor gets lossily converted text, while `dir` keeps
      // the real name so the path still opens.
      std::string name = lossy_utf8(e.name);
      fs::path dir = course_dir / e.name;
      // SessionFolder holds references to these locals, so a visitor must copy anything it keeps.
      // A false return ends the walk over all remaining courses, not just this one.
      if (!visit(SessionFolder{course, name, dir})) return;
    }
  }
}

const Json* member(const Json& v, std::string_view key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

std::optional<std::string_view> string_member(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  if (m == nullptr || !m->is_string()) return std::nullopt;
  // The view points into `v` and is valid only while that value lives unchanged.
  return std::string_view(m->get_ref<const std::string&>());
}

std::optional<std::uint64_t> uint_member(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  // Floats and booleans fail this test, so a member such as 3.0 answers nullopt.
  if (m == nullptr || !m->is_number_integer()) return std::nullopt;
  // Parsed input holds every non-negative integer as unsigned; values built in code may not.
  if (!m->is_number_unsigned() && m->get<std::int64_t>() < 0) return std::nullopt;
  return m->get<std::uint64_t>();
}

Json member_or_null(const Json& v, std::string_view key) {
  const Json* m = member(v, key);
  // A copy, so the result outlives `v`.
  return m == nullptr ? Json(nullptr) : *m;
}

}  // namespace tessaverdin::mcp
