/*
 * Grabs key combinations on the X root window so that they act as system-wide shortcuts.
 * X11Grabber turns an accelerator's key name into a keycode and grabs it once for each Caps/Num
 * Lock combination. It does this inside an ErrorTrap, which reports the first X error of those
 * requests, and it records the grab only on success. When built with gdk_events, a GDK filter
 * watches key events on the root window, matches them against the recorded grabs, calls the
 * handler once per press and consumes them. x11_shortcuts makes one grabber for the process;
 * without an X11 display its display is null and every grab throws.
 */
#include "platform/gui/global_shortcuts.hpp"

#include <X11/XKBlib.h>
#include <X11/Xlib.h>
#include <gdk/gdkx.h>
#include <gtk/gtk.h>

#include <memory>
#include <vector>

#include "common/error.hpp"

namespace tessaverdin::platform::gui {

namespace {

constexpr const char* kNoX11 =
    "global shortcuts need an X11 session: this desktop session does not run on X11 (Wayland gives no "
    "program system-wide keys)";

// Num Lock and Caps Lock change the modifier state of a key press; each combination of them
// needs a grab of its own, or the shortcut would not fire while either is on.
constexpr unsigned kLockMasks[] = {0, LockMask, Mod2Mask, LockMask | Mod2Mask};
// Only these modifiers are compared when matching; lock and other bits of a key event's state are
// masked off, so a press with Num Lock on still matches.
constexpr unsigned kModifierMask = ShiftMask | ControlMask | Mod1Mask | Mod4Mask;

unsigned modifier_mask(const Accelerator& a) {
  return (a.shift ? ShiftMask : 0u) | (a.control ? ControlMask : 0u) | (a.alt ? Mod1Mask : 0u) |
         (a.super ? Mod4Mask : 0u);
}

// Collects the X errors of the requests made while it lives; Xlib reports them to one
// process-wide handler, so errors of other requests are handed on to the handler it replaced.
class ErrorTrap {
 public:
  // The serial is taken first, so only requests sent from now on count. The XSync runs while the
  // old handler is still installed, so errors of earlier requests reach that handler and not this
  // trap.
  explicit ErrorTrap(Display* dpy) : dpy_(dpy), first_serial_(NextRequest(dpy)) {
    XSync(dpy_, False);
    active_ = this;
    previous_ = XSetErrorHandler(&ErrorTrap::on_error);
  }
  // The second sync makes the server's errors for this trap's requests arrive while it still
  // catches them; only then is the old handler restored.
  ~ErrorTrap() {
    XSync(dpy_, False);
    XSetErrorHandler(previous_);
    active_ = nullptr;
  }
  // Waits for the server's answers to everything sent so far; the first error code, or 0.
  int sync() {
    XSync(dpy_, False);
    return code_;
  }

 private:
  // An error of another display or of an older request goes to the replaced handler; one of ours
  // is recorded (the first code wins) and not passed on.
  static int on_error(Display* d, XErrorEvent* e) {
    if (active_ != nullptr && d == active_->dpy_ && e->serial >= active_->first_serial_) {
      if (active_->code_ == 0) active_->code_ = e->error_code;
      return 0;
    }
    return active_ != nullptr && active_->previous_ != nullptr ? active_->previous_(d, e) : 0;
  }

  // The process-wide Xlib handler can reach the current trap only through this static, so one trap
  // is active at a time.
  static inline ErrorTrap* active_ = nullptr;
  Display* dpy_;
  unsigned long first_serial_;
  int code_ = 0;
  XErrorHandler previous_ = nullptr;
};

class X11Grabber final : public ShortcutGrabber {
 public:
  // Detectable auto-repeat stops the server from sending a release between the repeats of a held
  // key; a held key then yields repeated presses only, which the down flag ignores.
  X11Grabber(Display* dpy, bool gdk_events) : dpy_(dpy) {
    if (dpy_ == nullptr) return;
    root_ = DefaultRootWindow(dpy_);
    Bool supported = False;
    XkbSetDetectableAutoRepeat(dpy_, True, &supported);
    if (gdk_events) gdk_window_add_filter(nullptr, &X11Grabber::filter, this);
  }
  ~X11Grabber() override {
    if (dpy_ == nullptr) return;
    for (const auto& g : grabs_) ungrab_all(g.keycode, g.mods);
    XFlush(dpy_);
  }

  // Example: Ctrl+Shift+"m" gives ControlMask|ShiftMask, grabbed with 0, LockMask, Mod2Mask and
  // both. If any of the four fails, all four are released so that no partial grab stays; BadAccess
  // means another client holds the key.
  void grab(const Accelerator& a) override {
    if (dpy_ == nullptr) throw Error(kNoX11);
    KeySym sym = XStringToKeysym(a.key.c_str());
    if (sym == NoSymbol) throw Error("invalid shortcut: unknown key name");
    KeyCode code = XKeysymToKeycode(dpy_, sym);
    if (code == 0) throw Error("this keyboard has no key for the shortcut");
    unsigned mods = modifier_mask(a);
    int error = 0;
    {
      ErrorTrap trap(dpy_);
      for (unsigned lock : kLockMasks) XGrabKey(dpy_, code, mods | lock, root_, False, GrabModeAsync, GrabModeAsync);
      error = trap.sync();
      if (error != 0) ungrab_all(code, mods);
    }
    if (error == BadAccess) throw Error("the shortcut is already taken by another program");
    if (error != 0) throw Error("the shortcut could not be grabbed");
    grabs_.push_back({a, code, mods, false});
  }

  // An accelerator that is not recorded is ignored; only the first matching entry is released, and
  // the trap swallows any X error from it.
  void ungrab(const Accelerator& a) override {
    if (dpy_ == nullptr) return;
    for (auto it = grabs_.begin(); it != grabs_.end(); ++it) {
      if (it->accelerator == a) {
        ErrorTrap trap(dpy_);
        ungrab_all(it->keycode, it->mods);
        grabs_.erase(it);
        return;
      }
    }
  }

  void set_handler(std::function<void(const Accelerator&)> on_pressed) override { handler_ = std::move(on_pressed); }

 private:
  // down records whether the combination is held, so only the first press of a hold reaches the
  // handler.
  struct Grab {
    Accelerator accelerator;
    unsigned keycode;
    unsigned mods;
    bool down;
  };

  void ungrab_all(unsigned code, unsigned mods) {
    for (unsigned lock : kLockMasks) XUngrabKey(dpy_, static_cast<int>(code), mods | lock, root_);
  }

  // A release clears down, and a first press sets it and calls the handler. The accelerator is
  // copied before the call so that the argument stays valid if the handler changes grabs_. Any
  // matched event, press or release, is removed from GDK's processing.
  static GdkFilterReturn filter(GdkXEvent* xevent, GdkEvent*, gpointer data) {
    auto* self = static_cast<X11Grabber*>(data);
    auto* e = static_cast<XEvent*>(xevent);
    if (e->type != KeyPress && e->type != KeyRelease) return GDK_FILTER_CONTINUE;
    if (e->xkey.window != self->root_) return GDK_FILTER_CONTINUE;
    unsigned mods = e->xkey.state & kModifierMask;
    for (auto& g : self->grabs_) {
      if (g.keycode != e->xkey.keycode || g.mods != mods) continue;
      if (e->type == KeyRelease) {
        g.down = false;
      } else if (!g.down) {
        g.down = true;
        Accelerator a = g.accelerator;
        if (self->handler_) {
          try {
            self->handler_(a);
          } catch (...) {
          }
        }
      }
      return GDK_FILTER_REMOVE;
    }
    return GDK_FILTER_CONTINUE;
  }

  Display* dpy_;
  Window root_ = 0;
  std::vector<Grab> grabs_;
  std::function<void(const Accelerator&)> handler_;
};

}  // namespace

ShortcutGrabber& x11_shortcuts() {
  // Made once, on the window's display, and kept for the process: its event filter stays
  // installed.
  static X11Grabber* grabber = [] {
    GdkDisplay* d = gdk_display_get_default();
    Display* x = (d != nullptr && GDK_IS_X11_DISPLAY(d)) ? GDK_DISPLAY_XDISPLAY(d) : nullptr;
    return new X11Grabber(x, true);
  }();
  return *grabber;
}

// gdk_events is false, so no GDK filter is installed and this grabber never calls its handler by
// itself.
std::unique_ptr<ShortcutGrabber> make_x11_grabber(Display* display) {
  return std::make_unique<X11Grabber>(display, false);
}

}  // namespace tessaverdin::platform::gui
