// System-wide keyboard shortcuts through X11 key grabs on the default screen's root window: a
// grabbed key combination reaches this program whichever window has the focus. A combination
// that another program holds already is refused; without an X11 display (a Wayland session) no
// shortcut can be grabbed at all, and every grab is refused with a text that says so.
#pragma once

#include <functional>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

typedef struct _XDisplay Display;

namespace tessaverdin::platform::gui {

// A key combination: modifiers and one key, named by its X keysym name ("m", "F5", "space").
struct Accelerator {
  bool control = false, shift = false, alt = false, super = false;
  std::string key;
  bool operator==(const Accelerator&) const = default;
};

// Parses "CommandOrControl+Shift+M": modifiers (Control/Ctrl, Shift, Alt/Option, Super/Meta/
// Command/Cmd, CommandOrControl/CmdOrCtrl, case ignored) and one last key: a letter or digit,
// F1 to F24, a named key (Space, Enter, Tab, Escape, Backspace, Delete, Insert, Home, End, PageUp,
// PageDown, arrows as Up/ArrowUp ...), a web key code ("KeyM", "Digit5") or a punctuation key.
// Throws Error "invalid shortcut: {reason}".
Accelerator parse_accelerator(std::string_view text);

class ShortcutGrabber {
 public:
  virtual ~ShortcutGrabber() = default;
  // Main thread, all of them. Grabs the combination whatever the Caps and Num Lock states;
  // throws Error when it cannot (taken by another program, a key this keyboard lacks, no X11).
  virtual void grab(const Accelerator& a) = 0;
  virtual void ungrab(const Accelerator& a) = 0;
  // Called on the main thread each time a grabbed combination is pressed (held keys repeat
  // nothing).
  virtual void set_handler(std::function<void(const Accelerator&)> on_pressed) = 0;
};

// The grabber on the display of the window (none when it is not an X11 display).
ShortcutGrabber& x11_shortcuts();

// A grabber on `display` (none: not an X11 session). For tests; the program uses x11_shortcuts().
std::unique_ptr<ShortcutGrabber> make_x11_grabber(Display* display);

}  // namespace tessaverdin::platform::gui
