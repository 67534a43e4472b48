// The shortcut texts the front end writes, as modifiers and a key name: the spellings that mean
// the same combination agree, and the malformed ones are refused with the reason.
#include <gtest/gtest.h>

#include "common/error.hpp"
#include "platform/gui/global_shortcuts.hpp"

using namespace tessaverdin;
using tessaverdin::platform::gui::Accelerator;
using tessaverdin::platform::gui::parse_accelerator;

// The four flags follow the rows: Ctrl/Command first, then Shift, Alt/Option, and Super/Meta.
// Spaces around "+" and modifier case are ignored. Key and Digit prefixes are dropped, and keys
// get X11 names, such as PageDown becoming Next and "," becoming comma.
TEST(Accelerators, SpellingsOfOneCombinationAgreeAndKeysGetTheirX11Names) {
  struct Case {
    const char* text;
    Accelerator want;
  };
  const Case cases[] = {
      {"CommandOrControl+Shift+M", {true, true, false, false, "m"}},
      {"ctrl + shift + m", {true, true, false, false, "m"}},
      {"CmdOrCtrl+KeyM", {true, false, false, false, "m"}},
      {"Alt+F4", {false, false, true, false, "F4"}},
      {"Option+F24", {false, false, true, false, "F24"}},
      {"Super+Space", {false, false, false, true, "space"}},
      {"Meta+Digit5", {false, false, false, true, "5"}},
      {"Shift+PageDown", {false, true, false, false, "Next"}},
      {"ArrowUp", {false, false, false, false, "Up"}},
      {"Control+,", {true, false, false, false, "comma"}},
      {"Control+Plus", {true, false, false, false, "plus"}},
  };
  for (const auto& c : cases) EXPECT_EQ(parse_accelerator(c.text), c.want) << c.text;
}

// An empty text, or a doubled "+", leaves an empty part. Modifiers alone leave no key, and a key
// before a modifier is out of order. Keys beyond F1–F24 are unknown, and so is any unknown
// modifier.
TEST(Accelerators, MalformedTextsAreRefusedWithTheReason) {
  struct Case {
    const char* text;
    const char* error;
  };
  const Case cases[] = {
      {"", "invalid shortcut: an empty part between \"+\" signs"},
      {"Ctrl++", "invalid shortcut: an empty part between \"+\" signs"},
      {"Ctrl+Shift", "invalid shortcut: no key after the modifiers"},
      {"M+Ctrl", "invalid shortcut: the key must come last, after the modifiers"},
      {"Ctrl+F25", "invalid shortcut: unknown key name"},
      {"Ctrl+F0", "invalid shortcut: unknown key name"},
      {"Hyper+M", "invalid shortcut: unknown key name"},
  };
  for (const auto& c : cases) {
    try {
      parse_accelerator(c.text);
      ADD_FAILURE() << c.text << " was taken";
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), c.error) << c.text;
    }
  }
}
