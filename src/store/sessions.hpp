// Courses and sessions on disk: the names allowed for them, the folder layout
// <data root>/<course>/<session_id>, listing, creating, opening and deleting sessions, adding
// documents to the current one, and the choice of the current session.
//
// The document import lives in a library above this one; the operations that attach documents
// take it as a parameter.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/time.hpp"
#include "store/current_session.hpp"
#include "store/document.hpp"
#include "store/session_meta.hpp"

namespace tessaverdin::store {

// Copies `paths` into `session_dir` and returns one Document per path, in order, with ids
// "doc_{first_n + i}". Never fails.
using DocumentImporter = std::function<std::vector<Document>(
    const std::filesystem::path& session_dir, const std::vector<std::string>& paths, std::size_t first_n)>;
using Clock = std::function<SystemTime()>;
using UuidSource = std::function<std::string()>;

// What creating or opening a session needs from outside. The defaults read the system clock and
// make identifiers with generate_uuid; tests fix both.
struct SessionServices {
  DocumentImporter import_documents;
  Clock now = [] { return std::chrono::system_clock::now(); };
  UuidSource new_uuid = [] { return generate_uuid(); };
};

inline constexpr std::size_t kMaxComponentBytes = 128;
inline constexpr std::size_t kMaxSessionNameChars = 200;

// The two uses of the check. `create`: a name the desktop program makes a folder of; it is
// trimmed of white space and may not be a Windows device name. `lookup`: a name a client of the
// MCP server gives to find a folder; trailing '/' then trailing '\' are stripped, and the texts
// read as that server's clients know them.
enum class ComponentUse { create, lookup };

// Returns `value` cleaned as `use` says, or throws Error with the first failing rule's text.
// create: "{label} is empty", "... is too long (>128 chars)", "... cannot be '.' or '..'",
// "... cannot start with '.'", "... contains invalid character '/'", "... contains a control
// character", "... uses a Windows-reserved name". lookup: "{label} is empty", "... is too long",
// "... cannot be '.' or '..'", "... cannot start with '.'", "... has invalid char '/'",
// "... has a control char". `value` must be valid UTF-8.
std::string validate_path_component(std::string_view label, std::string_view value,
                                    ComponentUse use = ComponentUse::create);
// One character out per character in: ASCII letters and digits, '-' and '_' kept, white space
// to '_', anything else to '-'.
std::string slugify(std::string_view course);
// The first 200 characters that are not control characters, trimmed.
std::string strip_control_chars(std::string_view name);

// <data root>/<course>/<session_id> from the trimmed names; existence is not checked. Throws the
// validation texts (course first), then "no home directory".
std::filesystem::path session_dir(std::string_view course, std::string_view session_id);

// Names of the real sub-folders of `folder` (a link to a folder is not one), leaving out names
// that begin with "." or are not valid UTF-8, sorted by their bytes. A folder that cannot be
// examined gives an empty list; a failing listing throws Error with the OS text.
std::vector<std::string> list_subdirs(const std::filesystem::path& folder);
// The same names in the file system's order; a folder that cannot be listed (also a missing
// one) throws Error with the OS text.
std::vector<std::string> list_subdirs_unsorted(const std::filesystem::path& folder);

std::vector<std::string> list_courses();
// Every readable session record of the course, newest `created_at` instant first (ties keep the
// listing order). Folders without a session.json, or whose record does not parse, are left out;
// a session.json that exists but cannot be read fails the whole listing. A course folder that is a
// link lists nothing, and session folders that are links are left out, as in list_subdirs.
std::vector<SessionMeta> list_sessions(std::string_view course);

// The folder name a session of the (trimmed, valid) course created at `now` gets:
// <slug>_<%Y-%m-%d_%H%M%S>. Throws the session_id texts of validate_path_component; the only one
// a valid course can reach is "session_id is too long (>128 chars)", for a course of more than
// 110 characters.
std::string new_session_id(std::string_view trimmed_course, SystemTime now);

// Creates <data root>/<course>/<new_session_id>, imports the documents into it, writes
// session.json and an empty events.jsonl, and makes it the current session. The course and the
// session id are judged first: a refused name creates nothing. A folder of that name that already
// exists (a second session of the course in the same second) is refused with "session already
// exists: {path}" before anything is imported; a course folder that is a link is refused ("course
// folder is a link: {path}") before anything is created. A create that fails later (a document
// import or a write that throws) removes the session folder it made, and the course folder if it
// made that one and it is still empty. A failed write names its step and file, with the OS error
// as the cause: "creating {course folder}", "creating {session folder}", "writing
// {session folder}/session.json", "creating {session folder}/events.jsonl".
SessionMeta create_session(CurrentSession& state, std::string_view course,
                           const std::vector<std::string>& document_paths, const std::optional<std::string>& name,
                           const SessionServices& services);
// Reads the session's record (giving it a uuid when it has none) and makes it current. A course or
// session folder that is a link is refused ("course folder is a link: {path}", "session folder
// is a link: {path}"), so the current session always lies inside the data root.
SessionMeta open_session(CurrentSession& state, std::string_view course, std::string_view session_id,
                         const SessionServices& services);
// Imports more documents into the current session, numbering on from its last one.
SessionMeta add_documents(CurrentSession& state, const std::vector<std::string>& document_paths,
                          const DocumentImporter& import_documents);
// Removes exactly <data root>/<course>/<session_id> with everything in it. Refused when that
// folder is a link ("session folder is a link: {path}") or resolves anywhere else ("session path
// is outside Tessaverdin root"). Deleting the current session clears it.
void delete_session(CurrentSession& state, std::string_view course, std::string_view session_id);
// The current session folder as text, or none.
std::optional<std::string> current_session(const CurrentSession& state);

}  // namespace tessaverdin::store
