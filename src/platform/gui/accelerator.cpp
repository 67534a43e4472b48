// The shortcut text the front end writes, turned into modifiers and an X keysym name. Kept apart
// from the grabs so that it needs no display.
#include <cctype>
#include <string>
#include <utility>

#include "common/error.hpp"
#include "platform/gui/global_shortcuts.hpp"

namespace tessaverdin::platform::gui {

namespace {

// ASCII case folding; the unsigned char cast keeps std::tolower defined for bytes above 127.
std::string lower(std::string_view s) {
  std::string out(s);
  for (auto& c : out) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  return out;
}

// Key names (lower case) and the keysym name each stands for.
constexpr std::pair<std::string_view, std::string_view> kNamedKeys[] = {
    {"space", "space"},
    {"enter", "Return"},
    {"return", "Return"},
    {"tab", "Tab"},
    {"escape", "Escape"},
    {"esc", "Escape"},
    {"backspace", "BackSpace"},
    {"delete", "Delete"},
    {"del", "Delete"},
    {"insert", "Insert"},
    {"home", "Home"},
    {"end", "End"},
    {"pageup", "Prior"},
    {"pagedown", "Next"},
    {"up", "Up"},
    {"arrowup", "Up"},
    {"down", "Down"},
    {"arrowdown", "Down"},
    {"left", "Left"},
    {"arrowleft", "Left"},
    {"right", "Right"},
    {"arrowright", "Right"},
    {"comma", "comma"},
    {",", "comma"},
    {"period", "period"},
    {".", "period"},
    {"slash", "slash"},
    {"/", "slash"},
    {"backslash", "backslash"},
    {"\\", "backslash"},
    {"minus", "minus"},
    {"-", "minus"},
    {"equal", "equal"},
    {"=", "equal"},
    {"semicolon", "semicolon"},
    {";", "semicolon"},
    {"quote", "apostrophe"},
    {"'", "apostrophe"},
    {"backquote", "grave"},
    {"`", "grave"},
    {"bracketleft", "bracketleft"},
    {"[", "bracketleft"},
    {"bracketright", "bracketright"},
    {"]", "bracketright"},
    {"plus", "plus"},
};

// Gives the keysym name for one key token, matched without regard to case. A single letter or
// digit stays as it is in lower case ("A" becomes "a"). "KeyA" gives "a" and "Digit5" gives "5".
// F1 to F24 keep a capital F. Other keys come from kNamedKeys. A lone "f" is taken by the first
// branch as the letter.
std::optional<std::string> key_name(std::string_view token) {
  std::string t = lower(token);
  if (t.size() == 1 && std::isalnum(static_cast<unsigned char>(t[0]))) return t;
  if (t.size() == 4 && t.compare(0, 3, "key") == 0 && std::isalpha(static_cast<unsigned char>(t[3]))) {
    return t.substr(3);
  }
  if (t.size() == 6 && t.compare(0, 5, "digit") == 0 && std::isdigit(static_cast<unsigned char>(t[5]))) {
    return t.substr(5);
  }
  // Only "f" plus one or two digits with no leading zero reaches std::stoi, so it cannot throw.
  // "f12" gives "F12"; "f25" and "f05" fall through to the table and fail there.
  if (t.size() >= 2 && t.size() <= 3 && t[0] == 'f') {
    bool digits = true;
    for (std::size_t i = 1; i < t.size(); ++i) digits = digits && std::isdigit(static_cast<unsigned char>(t[i]));
    if (digits && t[1] != '0') {
      int n = std::stoi(t.substr(1));
      if (n >= 1 && n <= 24) return "F" + t.substr(1);
    }
  }
  for (const auto& [name, keysym] : kNamedKeys) {
    if (t == name) return std::string(keysym);
  }
  return std::nullopt;
}

// Strips spaces only; a tab is kept and then fails as an unknown key name.
std::string_view trim(std::string_view s) {
  while (!s.empty() && s.front() == ' ') s.remove_prefix(1);
  while (!s.empty() && s.back() == ' ') s.remove_suffix(1);
  return s;
}

}  // namespace

// Splits on '+', trims each part and takes modifiers in any order, with repeats allowed, before
// exactly one key. "Ctrl + Shift + K" gives control, shift and key "k". Because '+' is the
// separator, the plus key must be written "plus": "Ctrl++" has an empty part and is refused.
Accelerator parse_accelerator(std::string_view text) {
  Accelerator a;
  bool have_key = false;
  std::size_t pos = 0;
  for (;;) {
    std::size_t plus = text.find('+', pos);
    std::string_view token =
        trim(text.substr(pos, plus == std::string_view::npos ? std::string_view::npos : plus - pos));
    // Catches a leading or trailing '+' and a doubled '+'.
    if (token.empty()) throw Error("invalid shortcut: an empty part between \"+\" signs");
    // This is checked before the token is looked at, so even a modifier after the key is refused.
    if (have_key) throw Error("invalid shortcut: the key must come last, after the modifiers");
    std::string t = lower(token);
    if (t == "control" || t == "ctrl" || t == "commandorcontrol" || t == "cmdorctrl" || t == "cmdorcontrol" ||
        t == "commandorctrl") {
      a.control = true;
    } else if (t == "shift") {
      a.shift = true;
    } else if (t == "alt" || t == "option") {
      a.alt = true;
    } else if (t == "super" || t == "meta" || t == "command" || t == "cmd") {
      a.super = true;
    } else if (auto k = key_name(token)) {
      a.key = *k;
      have_key = true;
    } else {
      throw Error("invalid shortcut: unknown key name");
    }
    if (plus == std::string_view::npos) break;
    pos = plus + 1;
  }
  // Modifiers alone, such as "Ctrl+Shift", leave no key.
  if (!have_key) throw Error("invalid shortcut: no key after the modifiers");
  return a;
}

}  // namespace tessaverdin::platform::gui
