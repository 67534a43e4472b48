// The store commands: courses, sessions, the current session, its event log and its two exports.
#include "app/commands/command.hpp"
#include "common/call_limits.hpp"
#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "documents/import.hpp"
#include "export/export.hpp"
#include "store/events.hpp"
#include "store/sessions.hpp"

namespace tessaverdin::app {

namespace {

namespace fs = std::filesystem;

// Adapter of the shape SessionServices takes: passes the session folder, the requested paths and
// first_n to documents::add_document_to_session and returns its documents.
std::vector<store::Document> import_documents(const fs::path& session_dir, const std::vector<std::string>& paths,
                                              std::size_t first_n) {
  return documents::add_document_to_session(session_dir, paths, first_n);
}

// Built once, on first use, as a function-local static; create_session, open_session and
// add_documents all receive this same object.
const store::SessionServices& services() {
  static const store::SessionServices s{import_documents};
  return s;
}

// Every SessionMeta answer goes through this one converter, so list_sessions, create_session,
// open_session and add_documents share one JSON shape.
OrderedJson meta_result(const store::SessionMeta& m) { return store::session_meta_to_json(m); }

}  // namespace

// Each row gives the name, the RunMode, the argument specs, the result type text and the body;
// read_events leaves the body empty and fills the text-body slot after it.
void add_store_commands(CommandTable& t) {
  t.add({"list_courses", RunMode::Serial, {}, "string[]", [](Call&) {
           OrderedJson out = OrderedJson::array();
           // Courses keep the order store::list_courses returns; an empty store answers [].
           for (auto& c : store::list_courses()) out.push_back(std::move(c));
           return out;
         }});
  t.add({"list_sessions", RunMode::Serial, {required("course", ArgType::Text)}, "SessionMeta[]", [](Call& c) {
           std::string course = c.text("course");
           OrderedJson out = OrderedJson::array();
           for (const auto& m : store::list_sessions(course)) out.push_back(meta_result(m));
           return out;
         }});
  t.add({"create_session",
         RunMode::SessionChange,
         {required("course", ArgType::Text), required("documentPaths", ArgType::TextList),
          optional("name", ArgType::Text)},
         "SessionMeta",
         [](Call& c) {
           store::CurrentSession& state = c.session();
           std::string course = c.text("course");
           // kMaxDocumentPaths caps how many paths the list may hold when it is decoded.
           std::vector<std::string> paths = c.text_list("documentPaths", kMaxDocumentPaths);
           std::optional<std::string> name = c.optional_text("name");
           store::SessionMeta meta = store::create_session(state, course, paths, name, services());
           // Reached only once create_session has returned; if it throws, the recorder keeps its
           // last values and the call is rejected.
           c.recorder().reset_last_values();
           return meta_result(meta);
         }});
  t.add({"open_session",
         RunMode::SessionChange,
         {required("course", ArgType::Text), required("sessionId", ArgType::Text)},
         "SessionMeta",
         [](Call& c) {
           store::CurrentSession& state = c.session();
           std::string course = c.text("course");
           std::string id = c.text("sessionId");
           // Opening uses the same services() as creating, and like create_session it resets the
           // recorder's last values afterwards.
           store::SessionMeta meta = store::open_session(state, course, id, services());
           c.recorder().reset_last_values();
           return meta_result(meta);
         }});
  // A marker or a stop line written into the folder while it is removed would make the removal
  // fail half-way or leave a lone events.jsonl behind.
  t.add({"delete_session",
         RunMode::SessionRemoval,
         {required("course", ArgType::Text), required("sessionId", ArgType::Text)},
         "null",
         [](Call& c) {
           store::CurrentSession& state = c.session();
           std::string course = c.text("course");
           std::string id = c.text("sessionId");
           // Unlike create and open, deletion leaves the recorder's last values as they are.
           store::delete_session(state, course, id);
           return OrderedJson(nullptr);
         }});
  t.add({"current_session", RunMode::Serial, {}, "string | null", [](Call& c) {
           auto dir = store::current_session(c.session());
           // null when no session is current, otherwise the session folder as text.
           return dir ? OrderedJson(*dir) : OrderedJson(nullptr);
         }});
  // Runs Serial, not SessionChange, and passes the store only the import function out of
  // services().
  t.add({"add_documents", RunMode::Serial, {required("documentPaths", ArgType::TextList)}, "SessionMeta", [](Call& c) {
           store::CurrentSession& state = c.session();
           std::vector<std::string> paths = c.text_list("documentPaths", kMaxDocumentPaths);
           return meta_result(store::add_documents(state, paths, services().import_documents));
         }});
  // The body slot is nullptr, so run_row sends event_lines_answer's text straight back as the
  // answer instead of encoding it again.
  t.add({"read_events", RunMode::Serial, {}, "EventLine[]", nullptr, [](Call& c) {
           fs::path dir = store::require_current_session(c.session());
           return store::event_lines_answer(dir);
         }});
  t.add({"append_event", RunMode::LiveSession, {required("event", ArgType::Json)}, "null", [](Call& c) {
           store::CurrentSession& state = c.session();
           // The event may be any JSON value; it is moved into the log append rather than copied.
           Json event = c.any("event");
           fs::path dir = store::require_current_session(state);
           store::append_event_value(dir, std::move(event));
           return OrderedJson(nullptr);
         }});
  t.add({"export_json", RunMode::Serial, {}, "string", [](Call& c) {
           fs::path dir = store::require_current_session(c.session());
           // The answer is the path of the written export, turned to text, not the exported
           // content.
           return OrderedJson(path_to_text(exports::export_json(dir)));
         }});
  t.add({"export_markdown", RunMode::Serial, {}, "string", [](Call& c) {
           fs::path dir = store::require_current_session(c.session());
           // The Markdown export follows the same steps as the JSON one: the current session
           // folder in, the written file's path back as text.
           return OrderedJson(path_to_text(exports::export_markdown(dir)));
         }});
}

}  // namespace tessaverdin::app
