// Text matching of the file scans: the candidate, lower-cased with the full Unicode mapping,
// must contain the lower-cased query. Also a cheap test that lets a scan skip event lines that
// cannot hold a match without parsing them.
#pragma once

#include <string>
#include <string_view>

namespace tessaverdin::mcp {

// Full lower-case mapping of valid UTF-8 (ASCII text takes a table lookup instead of ICU; the
// result is the same).
std::string lower_for_match(std::string_view text);

class Needle {
 public:
  explicit Needle(std::string_view query);
  const std::string& lower() const { return lower_; }
  // The candidate text matches.
  bool matches(std::string_view candidate) const;
  // False only when no JSON string inside `line` can match: the line is pure ASCII without
  // escapes (so every string value appears verbatim) and the needle does not occur in it,
  // ignoring ASCII case. Anything else may match and must be parsed.
  bool may_match_line(std::string_view line) const;

 private:
  std::string lower_;
  bool ascii_ = true;
};

// False only when the line holds no backslash and not the bytes `word`: then no string value
// of it (its "t" included) can equal or contain `word`.
bool may_hold_word(std::string_view line, std::string_view word);

}  // namespace tessaverdin::mcp
