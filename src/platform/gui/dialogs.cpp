/*
 * Implements the dialog host with GTK. One static GtkDialogs object, reached through
 * gtk_dialogs(), builds a native file chooser or a message dialog over the shell's window,
 * connects its response signal and shows it without waiting. Each show call puts the done callback
 * on the heap and passes it as signal data. The response handler takes ownership of it, destroys
 * the dialog and then runs the callback, swallowing any exception. extension_pattern builds the
 * case-blind glob patterns that the chooser's filters use.
 */
#include "platform/gui/dialogs.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <filesystem>
#include <memory>
#include <utility>

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/gui/shell_state.hpp"

namespace tessaverdin::platform::gui {

namespace {

// Throws Error unless the shell, its window and a matching label all exist, so only the shell's
// own window is ever found; callers throw before allocating anything, and then done is never run.
GtkWindow* window_for(std::string_view label) {
  if (g_shell == nullptr || g_shell->window == nullptr || label != g_shell->opts.window.label) {
    throw Error("window not found");
  }
  return GTK_WINDOW(g_shell->window);
}

struct FileDialogState {
  GtkFileChooserNative* dialog;
  FileDialogDone done;
};

// Takes back the state allocated in show_file_dialog, so it is freed on return whatever the
// response. Any response other than accept gives none. An accept in which no item had a local path
// is also turned into none, so done never receives an empty list.
void on_file_response(GtkNativeDialog* dialog, gint response, gpointer data) {
  std::unique_ptr<FileDialogState> st(static_cast<FileDialogState*>(data));
  std::optional<std::vector<std::string>> picked;
  if (response == GTK_RESPONSE_ACCEPT) {
    picked.emplace();
    GSList* files = gtk_file_chooser_get_files(GTK_FILE_CHOOSER(dialog));
    for (GSList* f = files; f != nullptr; f = f->next) {
      char* path = g_file_get_path(G_FILE(f->data));
      // Items without a local path (a remote location picked in the portal) cannot be used.
      if (path != nullptr) picked->push_back(path_to_text(std::filesystem::path(path)));
      g_free(path);
    }
    g_slist_free_full(files, g_object_unref);
    if (picked->empty()) picked.reset();
  }
  // The dialog and its reference from gtk_file_chooser_native_new go before done runs; an
  // exception from done is dropped so that it cannot cross GTK's C signal emission.
  gtk_native_dialog_destroy(dialog);
  g_object_unref(dialog);
  try {
    st->done(std::move(picked));
  } catch (...) {
  }
}

// Example: "/home/u/talk.wav" with "/home/u" an existing folder starts in "/home/u"; in save mode
// it proposes "talk.wav", and in open mode it selects the file only if it exists. A path naming a
// folder only sets the start folder. Filesystem errors go to ec and count as "not a folder" or
// "absent".
void apply_default_path(GtkFileChooser* chooser, const FileDialogRequest& r) {
  if (!r.default_path || r.default_path->empty()) return;
  std::filesystem::path p(*r.default_path);
  std::error_code ec;
  if (std::filesystem::is_directory(p, ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.c_str());
    return;
  }
  if (p.has_parent_path() && std::filesystem::is_directory(p.parent_path(), ec)) {
    gtk_file_chooser_set_current_folder(chooser, p.parent_path().c_str());
  }
  if (r.mode == FileDialogRequest::Mode::Save) {
    gtk_file_chooser_set_current_name(chooser, p.filename().c_str());
  } else if (std::filesystem::exists(p, ec)) {
    gtk_file_chooser_set_filename(chooser, p.c_str());
  }
}

class GtkDialogs final : public DialogHost {
 public:
  // Multiple selection applies only to open mode, and save mode asks before overwriting; the title
  // falls back to a fixed text per mode when the request has none.
  void show_file_dialog(std::string_view window_label, const FileDialogRequest& r, FileDialogDone done) override {
    GtkWindow* parent = window_for(window_label);
    bool save = r.mode == FileDialogRequest::Mode::Save;
    GtkFileChooserAction action = save          ? GTK_FILE_CHOOSER_ACTION_SAVE
                                  : r.directory ? GTK_FILE_CHOOSER_ACTION_SELECT_FOLDER
                                                : GTK_FILE_CHOOSER_ACTION_OPEN;
    const char* fallback_title = save ? "Save File" : r.directory ? "Choose Folder" : "Open File";
    GtkFileChooserNative* dialog =
        gtk_file_chooser_native_new(r.title ? r.title->c_str() : fallback_title, parent, action, nullptr, nullptr);
    GtkFileChooser* chooser = GTK_FILE_CHOOSER(dialog);
    gtk_native_dialog_set_modal(GTK_NATIVE_DIALOG(dialog), TRUE);
    gtk_file_chooser_set_local_only(chooser, TRUE);
    gtk_file_chooser_set_select_multiple(chooser, !save && r.multiple);
    if (save) gtk_file_chooser_set_do_overwrite_confirmation(chooser, TRUE);
    for (const auto& f : r.filters) {
      GtkFileFilter* filter = gtk_file_filter_new();
      gtk_file_filter_set_name(filter, f.name.c_str());
      for (const auto& e : f.extensions) gtk_file_filter_add_pattern(filter, extension_pattern(e).c_str());
      gtk_file_chooser_add_filter(chooser, filter);  // takes the floating reference
    }
    apply_default_path(chooser, r);
    // From here the response handler owns st; it is freed there when the dialog answers.
    auto* st = new FileDialogState{dialog, std::move(done)};
    g_signal_connect(dialog, "response", G_CALLBACK(on_file_response), st);
    gtk_native_dialog_show(GTK_NATIVE_DIALOG(dialog));
  }

  void show_message(std::string_view window_label, const MessageRequest& r, std::function<void()> done) override {
    GtkWindow* parent = window_for(window_label);
    GtkMessageType type = r.kind == MessageKind::Error     ? GTK_MESSAGE_ERROR
                          : r.kind == MessageKind::Warning ? GTK_MESSAGE_WARNING
                                                           : GTK_MESSAGE_INFO;
    GtkWidget* dialog =
        gtk_message_dialog_new(parent, static_cast<GtkDialogFlags>(GTK_DIALOG_MODAL | GTK_DIALOG_DESTROY_WITH_PARENT),
                               type, GTK_BUTTONS_OK, "%s", r.message.c_str());
    if (r.title) gtk_window_set_title(GTK_WINDOW(dialog), r.title->c_str());
    // A heap copy of done for the C callback; the lambda deletes it through unique_ptr after
    // destroying the dialog.
    auto* cb = new std::function<void()>(std::move(done));
    // The unary plus turns the capture-free lambda into a plain function pointer that G_CALLBACK
    // can take.
    g_signal_connect(dialog, "response", G_CALLBACK(+[](GtkDialog* d, gint, gpointer data) {
                       std::unique_ptr<std::function<void()>> f(static_cast<std::function<void()>*>(data));
                       gtk_widget_destroy(GTK_WIDGET(d));
                       try {
                         (*f)();
                       } catch (...) {
                       }
                     }),
                     cb);
    gtk_widget_show(dialog);
  }
};

}  // namespace

DialogHost& gtk_dialogs() {
  static GtkDialogs d;
  return d;
}

// Example: "Mp3" gives "*.[mM][pP]3", and "t?x" gives "*.[tT][?][xX]", where the bracket makes '?'
// literal. The cast to unsigned char keeps isalpha and tolower defined for bytes above 127.
std::string extension_pattern(std::string_view extension) {
  if (extension == "*") return "*";
  std::string out = "*.";
  for (char c : extension) {
    auto u = static_cast<unsigned char>(c);
    if (std::isalpha(u)) {
      out += '[';
      out += static_cast<char>(std::tolower(u));
      out += static_cast<char>(std::toupper(u));
      out += ']';
    } else if (c == '*' || c == '?' || c == '[' || c == ']' || c == '\\') {
      out += '[';
      out += c;
      out += ']';
    } else {
      out += c;
    }
  }
  return out;
}

}  // namespace tessaverdin::platform::gui
