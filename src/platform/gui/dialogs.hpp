// Native dialogs of the window: the file chooser (open files or a folder, save) and the message
// box. The file chooser is GtkFileChooserNative, so the desktop portal serves it where one runs;
// both are modal to the window and never block: they are shown, and their outcome arrives later
// on the main thread.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace tessaverdin::platform::gui {

struct FileFilter {
  std::string name;
  std::vector<std::string> extensions;  // without the dot; "*" for every file
};

struct FileDialogRequest {
  enum class Mode { Open, Save };
  Mode mode = Mode::Open;
  std::optional<std::string> title;
  // A folder to start in, or a file: its folder is the start and its name is preselected (save:
  // proposed as the new name).
  std::optional<std::string> default_path;
  std::vector<FileFilter> filters;
  bool directory = false;  // open: pick folders instead of files
  bool multiple = false;   // open: allow more than one
};

enum class MessageKind { Info, Warning, Error };

struct MessageRequest {
  std::string message;
  std::optional<std::string> title;
  MessageKind kind = MessageKind::Info;
};

// The chosen paths (one unless `multiple`), or none when the user cancelled.
using FileDialogDone = std::function<void(std::optional<std::vector<std::string>>)>;

class DialogHost {
 public:
  virtual ~DialogHost() = default;
  // Main thread. Shows the dialog over the window `window_label` and returns at once; `done`
  // runs exactly once, later, on the main thread. Throws Error when there is no such window.
  virtual void show_file_dialog(std::string_view window_label, const FileDialogRequest& request,
                                FileDialogDone done) = 0;
  virtual void show_message(std::string_view window_label, const MessageRequest& request,
                            std::function<void()> done) = 0;
};

// The GTK dialogs of the shell's window.
DialogHost& gtk_dialogs();

// The shell-style pattern that matches file names ending in "." + `extension` in any letter case
// ("pdf" gives "*.[pP][dD][fF]"); glob characters of the extension are matched literally. "*"
// gives "*".
std::string extension_pattern(std::string_view extension);

}  // namespace tessaverdin::platform::gui
