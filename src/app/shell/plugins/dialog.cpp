// The "dialog" plug-in: open and save through the window's file chooser, and the message box.
// One dialog at a time per window: a second call while one is open is refused, so that two
// pickers never race for the same answer. Cancelling answers null.
#include <memory>
#include <set>

#include "app/shell/plugins/router.hpp"

namespace tessaverdin::app::plugins {

namespace gui = platform::gui;

namespace {

// Thrown by claim when the window already holds an open dialog.
constexpr std::string_view kBusy = "a dialog is already open in this window";

// The windows with a dialog open. Touched only on the window's thread.
using OpenDialogs = std::set<std::string, std::less<>>;

// With no "options" object the request carries only its mode; "directory" and "multiple" are
// accepted only for Open, so Save options holding them are refused.
gui::FileDialogRequest file_request(PluginCall& c, gui::FileDialogRequest::Mode mode) {
  gui::FileDialogRequest r;
  r.mode = mode;
  bool open = mode == gui::FileDialogRequest::Mode::Open;
  std::vector<std::string_view> fields = {"title", "defaultPath", "filters"};
  if (open) {
    fields.push_back("directory");
    fields.push_back("multiple");
  }
  auto opts = c.options("options", open ? "OpenDialogOptions" : "SaveDialogOptions", fields);
  if (!opts) return r;
  r.title = opts->optional_text("title");
  r.default_path = opts->optional_text("defaultPath");
  for (auto& f : object_list(*opts, "filters", "DialogFilter", {"name", "extensions"})) {
    gui::FileFilter filter;
    filter.name = f.text("name");
    filter.extensions = f.text_list("extensions");
    for (auto& e : filter.extensions) {
      // A leading dot is dropped, so ".pdf" becomes "pdf"; an extension left empty (as with "" or
      // ".") or holding "/" is rejected.
      if (!e.empty() && e.front() == '.') e.erase(0, 1);
      if (e.empty() || e.find('/') != std::string::npos)
        f.reject("extensions", "an extension must be a plain name such as \"pdf\"");
    }
    r.filters.push_back(std::move(filter));
  }
  if (open) {
    // Both flags default to false, so a plain open picks a single file.
    r.directory = opts->optional_boolean("directory").value_or(false);
    r.multiple = opts->optional_boolean("multiple").value_or(false);
  }
  return r;
}

// Marks the window busy for the dialog's life; the returned function clears it.
std::function<void()> claim(const std::shared_ptr<OpenDialogs>& open, const std::string& window) {
  // The check comes before the insert, so a refused call leaves the first dialog's claim in place;
  // the release lambda holds the shared set, keeping it alive until the dialog ends.
  if (open->count(window) != 0) throw Error(std::string(kBusy));
  open->insert(window);
  return [open, window] { open->erase(window); };
}

}  // namespace

void add_dialog_commands(PluginTable& t, PluginServices& s) {
  // One set serves open, save and message alike, so a message box and a file picker also exclude
  // each other in the same window.
  auto open = std::make_shared<OpenDialogs>();
  auto file_dialog = [&s, open](gui::FileDialogRequest::Mode mode) {
    return [&s, open, mode](PluginCall& c, PluginReply reply) {
      // Options are parsed before claiming, so malformed options are rejected without marking the
      // window busy.
      gui::FileDialogRequest r = file_request(c, mode);
      auto release = claim(open, c.window_label());
      bool many = mode == gui::FileDialogRequest::Mode::Open && r.multiple;
      try {
        s.dialogs->show_file_dialog(c.window_label(), r,
                                    [release, reply, many](std::optional<std::vector<std::string>> picked) {
                                      // The window is freed before replying, so a call made on
                                      // receiving the answer is not refused as busy.
                                      release();
                                      OrderedJson answer(nullptr);
                                      // In multiple mode a pick answers the full array, even an
                                      // empty one; otherwise the first path, and a cancel or an
                                      // empty pick answers null.
                                      if (picked && many) {
                                        answer = OrderedJson::array();
                                        for (auto& p : *picked) answer.push_back(p);
                                      } else if (picked && !picked->empty()) {
                                        answer = picked->front();
                                      }
                                      reply(true, to_compact(answer));
                                    });
      } catch (...) {
        release();
        throw;
      }
    };
  };
  t.add(context::command_key("dialog", "open"), {RunOn::Caller, {}, file_dialog(gui::FileDialogRequest::Mode::Open)});
  t.add(context::command_key("dialog", "save"), {RunOn::Caller, {}, file_dialog(gui::FileDialogRequest::Mode::Save)});
  t.add(context::command_key("dialog", "message"),
        {RunOn::Caller, {}, [&s, open](PluginCall& c, PluginReply reply) {
           gui::MessageRequest r;
           r.message = c.text("message");
           r.title = c.optional_text("title");
           static const std::vector<std::string_view> kinds = {"info", "warning", "error"};
           if (auto k = c.optional_variant("kind", kinds)) {
             // The index follows the kinds list: 0 is info, 1 warning, 2 error; an absent kind
             // leaves the request's default.
             r.kind = *k == 0 ? gui::MessageKind::Info : *k == 1 ? gui::MessageKind::Warning : gui::MessageKind::Error;
           }
           auto release = claim(open, c.window_label());
           try {
             // Closing a message box always answers null, whatever the user did.
             s.dialogs->show_message(c.window_label(), r, [release, reply] {
               release();
               reply(true, "null");
             });
           } catch (...) {
             release();
             throw;
           }
         }});
}

}  // namespace tessaverdin::app::plugins
