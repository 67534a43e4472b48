#include "store/sessions.hpp"

#include <algorithm>
#include <array>
#include <cerrno>
#include <stdexcept>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"
#include "store/config.hpp"
#include "store/events.hpp"

namespace fs = std::filesystem;

namespace tessaverdin::store {

namespace {

bool is_link(const fs::path& p) { return platform::link_status(p).is_link(); }

// A course or session folder that is a link leads out of the data root, and every later write
// of the session (its log, its audio, its exports) would land there.
void refuse_course_link(const fs::path& course_dir) {
  if (is_link(course_dir)) throw Error("course folder is a link: " + path_to_text(course_dir));
}
void refuse_session_link(const fs::path& dir, const platform::FileStatus& entry) {
  if (entry.is_link()) throw Error("session folder is a link: " + path_to_text(dir));
}
void refuse_session_link(const fs::path& dir) { refuse_session_link(dir, platform::link_status(dir)); }

bool is_forbidden(char32_t c) {
  switch (c) {
    case U'\0':
    case U'"':
    case U'*':
    case U'/':
    case U':':
    case U'<':
    case U'>':
    case U'?':
    case U'\\':
    case U'|': return true;
    default: return false;
  }
}

// The character between single quotes, escaped as a character literal.
std::string quote_char(char32_t c) {
  if (c == U'\0') return "'\\0'";
  if (c == U'\\') return "'\\\\'";
  return fmt::format("'{}'", static_cast<char>(c));
}

bool is_reserved_device_name(std::string_view value) {
  std::string head(value.substr(0, value.find('.')));
  for (char& ch : head) {
    if (ch >= 'a' && ch <= 'z') ch = static_cast<char>(ch - 'a' + 'A');
  }
  static const std::array<std::string_view, 4> kPlain = {"CON", "PRN", "AUX", "NUL"};
  for (auto n : kPlain) {
    if (head == n) return true;
  }
  if (head.size() == 4 && (head.compare(0, 3, "COM") == 0 || head.compare(0, 3, "LPT") == 0) && head[3] >= '1' &&
      head[3] <= '9') {
    return true;
  }
  return false;
}

}  // namespace

std::string validate_path_component(std::string_view label, std::string_view value, ComponentUse use) {
  const bool create = use == ComponentUse::create;
  std::string_view v = value;
  if (create) {
    v = trim_unicode(v);
  } else {
    while (!v.empty() && v.back() == '/') v.remove_suffix(1);
    while (!v.empty() && v.back() == '\\') v.remove_suffix(1);
  }
  if (v.empty()) throw Error(fmt::format("{} is empty", label));
  if (v.size() > kMaxComponentBytes) {
    throw Error(create ? fmt::format("{} is too long (>128 chars)", label) : fmt::format("{} is too long", label));
  }
  if (v == "." || v == "..") throw Error(fmt::format("{} cannot be '.' or '..'", label));
  if (v.front() == '.') throw Error(fmt::format("{} cannot start with '.'", label));
  for (std::size_t i = 0; i < v.size();) {
    char32_t c = next_code_point(v, i);
    if (is_forbidden(c)) {
      throw Error(create ? fmt::format("{} contains invalid character {}", label, quote_char(c))
                         : fmt::format("{} has invalid char {}", label, quote_char(c)));
    }
    if (c >= 0x01 && c <= 0x1F) {
      throw Error(create ? fmt::format("{} contains a control character", label)
                         : fmt::format("{} has a control char", label));
    }
  }
  if (create && is_reserved_device_name(v)) throw Error(fmt::format("{} uses a Windows-reserved name", label));
  return std::string(v);
}

std::string slugify(std::string_view course) {
  std::string out;
  out.reserve(course.size());
  for (std::size_t i = 0; i < course.size();) {
    char32_t c = next_code_point(course, i);
    bool keep =
        (c >= U'a' && c <= U'z') || (c >= U'A' && c <= U'Z') || (c >= U'0' && c <= U'9') || c == U'-' || c == U'_';
    if (keep) {
      out.push_back(static_cast<char>(c));
    } else if (is_unicode_white_space(c)) {
      out.push_back('_');
    } else {
      out.push_back('-');
    }
  }
  return out;
}

std::string strip_control_chars(std::string_view name) {
  std::string kept;
  std::size_t count = 0;
  for (std::size_t i = 0; i < name.size() && count < kMaxSessionNameChars;) {
    std::size_t start = i;
    char32_t c = next_code_point(name, i);
    if (c <= 0x1F || (c >= 0x7F && c <= 0x9F)) continue;
    kept.append(name.substr(start, i - start));
    ++count;
  }
  return std::string(trim_unicode(kept));
}

fs::path session_dir(std::string_view course, std::string_view session_id) {
  std::string c = validate_path_component("course", course);
  std::string s = validate_path_component("session_id", session_id);
  return data_root() / c / s;
}

std::vector<std::string> list_subdirs_unsorted(const fs::path& folder) {
  std::vector<std::string> names;
  for (auto& e : platform::list_directory(folder)) {
    if (!e.is_dir || e.name.front() == '.' || !is_valid_utf8(e.name)) continue;
    names.push_back(std::move(e.name));
  }
  return names;
}

std::vector<std::string> list_subdirs(const fs::path& folder) {
  if (!platform::status(folder).exists()) return {};
  std::vector<std::string> names = list_subdirs_unsorted(folder);
  // std::string compares as unsigned bytes (char_traits<char>::compare is memcmp).
  std::sort(names.begin(), names.end());
  return names;
}

std::vector<std::string> list_courses() { return list_subdirs(data_root()); }

std::vector<SessionMeta> list_sessions(std::string_view course) {
  std::string c = validate_path_component("course", course);
  fs::path folder = data_root() / c;
  // A course that is a link is no course (list_courses leaves it out too).
  if (!platform::status(folder).exists() || is_link(folder)) return {};
  std::vector<SessionMeta> out;
  for (const auto& e : platform::list_directory(folder)) {
    if (!e.is_dir) continue;
    fs::path file = folder / e.name / kSessionFileName;
    if (!platform::status(file).exists()) continue;
    std::string bytes = platform::read_regular_file(file);
    try {
      out.push_back(deserialize_session_meta(bytes));
    } catch (const JsonError&) {
      // A hand-edited or truncated record: not a session the front end can show.
    }
  }
  std::stable_sort(out.begin(), out.end(),
                   [](const SessionMeta& a, const SessionMeta& b) { return a.created_at.later_than(b.created_at); });
  return out;
}

std::string new_session_id(std::string_view trimmed_course, SystemTime now) {
  return validate_path_component("session_id", slugify(trimmed_course) + "_" + format_local(now, "%Y-%m-%d_%H%M%S"));
}

namespace {

// What a create made so far, taken away again unless the create gets to the end: a failure half
// way (out of file handles, a document import that throws) must not leave an empty session, or
// an empty course folder that the course list would then offer.
class CreatedFolders {
 public:
  CreatedFolders() = default;
  CreatedFolders(const CreatedFolders&) = delete;
  CreatedFolders& operator=(const CreatedFolders&) = delete;
  ~CreatedFolders() {
    if (kept_) return;
    std::error_code ec;
    // The session folder was made by this create (exclusively), so all of it is ours.
    if (!session_.empty()) fs::remove_all(session_, ec);
    // Only if still empty: another create may have put a session in it meanwhile.
    if (!course_.empty()) fs::remove(course_, ec);
  }
  void made_course(fs::path p) { course_ = std::move(p); }
  void made_session(fs::path p) { session_ = std::move(p); }
  void keep() { kept_ = true; }

 private:
  fs::path course_;
  fs::path session_;
  bool kept_ = false;
};

}  // namespace

SessionMeta create_session(CurrentSession& state, std::string_view course,
                           const std::vector<std::string>& document_paths, const std::optional<std::string>& name,
                           const SessionServices& services) {
  // Every name rule is judged before anything is made, so a refusal leaves the data root as it
  // was.
  std::string trimmed = validate_path_component("course", course);
  SystemTime now = services.now();
  std::string id = new_session_id(trimmed, now);
  std::string date = format_local(now, "%Y-%m-%d");
  fs::path course_dir = data_root() / trimmed;
  refuse_course_link(course_dir);

  // Each step that writes names itself and what it wrote, so a full disk says where it stopped.
  auto creating = [](const fs::path& p, int err) {
    return Error::showing_cause("creating " + path_to_text(p), os_error(err));
  };

  CreatedFolders made;
  std::error_code ec;
  const bool course_existed = platform::link_status(course_dir).exists();
  fs::create_directories(course_dir, ec);
  if (ec) throw creating(course_dir, ec.value());
  if (!course_existed) made.made_course(course_dir);

  fs::path dir = course_dir / id;
  // Exclusive: a second session of the course in the same second must not take over this one.
  if (int err = platform::make_directory(dir)) {
    if (err == EEXIST) throw Error("session already exists: " + path_to_text(dir));
    throw creating(dir, err);
  }
  made.made_session(dir);

  SessionMeta meta;
  meta.session_id = id;
  meta.course = trimmed;
  meta.date = date;
  meta.created_at = zoned_local(now);
  meta.audio_file = std::string(kAudioFileName);
  if (services.import_documents) {
    meta.documents = services.import_documents(dir, document_paths, 0);
  } else if (!document_paths.empty()) {
    throw std::logic_error("create_session: no document importer");
  }
  meta.uuid = services.new_uuid();
  meta.name = name ? strip_control_chars(*name) : std::string();

  write_session(dir, meta);

  // The folder is new, so anything already standing at the log's name was not put there by us.
  platform::File log;
  if (int err = platform::create_new(events_path(dir), log)) throw creating(events_path(dir), err);
  if (int err = log.close()) throw creating(events_path(dir), err);

  set_current_session(state, dir);
  made.keep();
  return meta;
}

SessionMeta open_session(CurrentSession& state, std::string_view course, std::string_view session_id,
                         const SessionServices& services) {
  fs::path dir = session_dir(course, session_id);
  refuse_course_link(dir.parent_path());
  refuse_session_link(dir);
  if (!platform::status(dir / kSessionFileName).exists()) throw Error("session not found: " + path_to_text(dir));
  SessionMeta meta = read_session(dir);
  if (meta.uuid.empty()) {
    meta.uuid = services.new_uuid();
    try {
      write_session(dir, meta);
    } catch (const Error&) {
      // The identifier is still returned; the next open makes another one.
    }
  }
  set_current_session(state, dir);
  return meta;
}

SessionMeta add_documents(CurrentSession& state, const std::vector<std::string>& document_paths,
                          const DocumentImporter& import_documents) {
  fs::path dir = require_current_session(state);
  SessionMeta meta = read_session(dir);
  std::vector<Document> added = import_documents(dir, document_paths, meta.documents.size());
  meta.documents.insert(meta.documents.end(), std::make_move_iterator(added.begin()),
                        std::make_move_iterator(added.end()));
  write_session(dir, meta);
  return meta;
}

void delete_session(CurrentSession& state, std::string_view course, std::string_view session_id) {
  fs::path dir = session_dir(course, session_id);
  platform::FileStatus st = platform::link_status(dir);
  if (!st.exists()) throw Error("session not found: " + path_to_text(dir));
  // Following a link would delete whatever it points at, another session included.
  refuse_session_link(dir, st);

  std::error_code ec;
  fs::path resolved = fs::canonical(dir, ec);
  if (ec) throw Error("canonicalize: " + os_error_text(ec.value()));
  fs::path root = fs::canonical(data_root(), ec);
  if (ec) throw Error("canonicalize root: " + os_error_text(ec.value()));
  // Only <root>/<course>/<session>: a course folder that is a link leads somewhere else.
  if (resolved != root / dir.parent_path().filename() / dir.filename()) {
    throw Error("session path is outside Tessaverdin root");
  }
  if (!st.is_directory()) throw os_error(ENOTDIR);

  std::optional<fs::path> current = current_session_snapshot(state);
  bool is_current = false;
  if (current) {
    std::error_code cec;
    fs::path c = fs::canonical(*current, cec);
    is_current = !cec && c == resolved;
  }

  fs::remove_all(resolved, ec);
  if (ec) throw os_error(ec.value());
  if (is_current) clear_current_session_if(state, *current);
}

std::optional<std::string> current_session(const CurrentSession& state) {
  auto dir = current_session_snapshot(state);
  if (!dir) return std::nullopt;
  return path_to_text(*dir);
}

}  // namespace tessaverdin::store
