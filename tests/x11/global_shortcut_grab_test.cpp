// Key grabs on a real X server: a combination another client holds is refused and leaves
// nothing grabbed, ours is free for others again once let go, and without X11 every grab is
// refused with a text that says why.
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "platform/gui/global_shortcuts.hpp"

// Last: Xlib's macros (None, Bool ...) would clash with the names above.
#include <X11/Xlib.h>

using namespace tessaverdin;
using namespace tessaverdin::platform::gui;

namespace {

struct DisplayCloser {
  void operator()(Display* d) const { XCloseDisplay(d); }
};
using DisplayPtr = std::unique_ptr<Display, DisplayCloser>;

DisplayPtr open_display() {
  DisplayPtr d(XOpenDisplay(nullptr));
  if (!d) ADD_FAILURE() << "no X display (the test runs under run_under_x.sh)";
  return d;
}

// Whether `other` can grab the combination itself (it cannot while we hold it).
bool free_for(Display* other, const char* key, unsigned mods) {
  static bool failed;
  failed = false;
  XSync(other, False);
  auto old = XSetErrorHandler(+[](Display*, XErrorEvent*) {
    failed = true;
    return 0;
  });
  KeyCode code = XKeysymToKeycode(other, XStringToKeysym(key));
  XGrabKey(other, code, mods, DefaultRootWindow(other), False, GrabModeAsync, GrabModeAsync);
  XSync(other, False);
  XUngrabKey(other, code, mods, DefaultRootWindow(other));
  XSync(other, False);
  XSetErrorHandler(old);
  return !failed;
}

std::string grab_error(ShortcutGrabber& g, const Accelerator& a) {
  try {
    g.grab(a);
  } catch (const Error& e) {
    return e.text();
  }
  return "";
}

}  // namespace

TEST(X11Grabs, ACombinationAnotherProgramHoldsIsRefusedAndOursIsLetGoCleanly) {
  DisplayPtr other = open_display();
  DisplayPtr ours = open_display();
  ASSERT_TRUE(other && ours);
  KeyCode k = XKeysymToKeycode(other.get(), XStringToKeysym("k"));
  XGrabKey(other.get(), k, ControlMask | Mod1Mask, DefaultRootWindow(other.get()), False, GrabModeAsync, GrabModeAsync);
  XSync(other.get(), False);

  auto grabber = make_x11_grabber(ours.get());
  EXPECT_EQ(grab_error(*grabber, parse_accelerator("Ctrl+Alt+K")), "the shortcut is already taken by another program");
  // The refused grab leaves none of its lock-state variants behind.
  XUngrabKey(other.get(), k, ControlMask | Mod1Mask, DefaultRootWindow(other.get()));
  XSync(other.get(), False);
  EXPECT_TRUE(free_for(other.get(), "k", ControlMask | Mod1Mask | LockMask));

  Accelerator m = parse_accelerator("CommandOrControl+Shift+M");
  EXPECT_EQ(grab_error(*grabber, m), "");
  XSync(ours.get(), False);
  EXPECT_FALSE(free_for(other.get(), "m", ControlMask | ShiftMask));
  EXPECT_FALSE(free_for(other.get(), "m", ControlMask | ShiftMask | Mod2Mask));  // with Num Lock on
  grabber->ungrab(m);
  XSync(ours.get(), False);
  EXPECT_TRUE(free_for(other.get(), "m", ControlMask | ShiftMask));
}

TEST(X11Grabs, WithoutAnX11DisplayEveryGrabIsRefusedWithTheReason) {
  auto grabber = make_x11_grabber(nullptr);
  EXPECT_EQ(grab_error(*grabber, parse_accelerator("F9")),
            "global shortcuts need an X11 session: this desktop session does not run on X11 (Wayland gives no "
            "program system-wide keys)");
}
