// Text matching of the file scans: the candidate, lower-cased with the full Unicode mapping,
// must contain the lower-cased query. Also the line finder that lets a scan parse only the
// event lines that can matter to it.
#pragma once

#include <array>
#include <cstddef>
#include <functional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaverdin::mcp {

// Full lower-case mapping of valid UTF-8 (ASCII text takes a table lookup instead of ICU; the
// result is the same).
std::string lower_for_match(std::string_view text);

// Search for a byte pattern, optionally ignoring ASCII letter case.
//
// Candidate starts are filtered on two rare bytes of the pattern and only survivors compared in
// full. Text built to pass that filter everywhere would make each comparison run long, so once
// the comparisons cost more than a few times the text passed over, the rest of the text is
// searched by a method linear in its length (Knuth-Morris-Pratt): a search never costs more
// than a constant times the text's and the pattern's length together.
class BytePattern {
 public:
  BytePattern(std::string pattern, bool ignore_ascii_case);
  // First match at or after `from`, or npos.
  std::size_t find(std::string_view text, std::size_t from) const;

  // The pattern stands at `t` (which has at least its length in bytes).
  bool matches_at(const unsigned char* t) const;
  // How many of the pattern's bytes stand at `t` before the first that differs.
  std::size_t equal_prefix(const unsigned char* t) const;

  // Test seam: find() by the linear method alone.
  std::size_t find_linear(std::string_view text, std::size_t from) const;

 private:
  std::string pattern_;  // lower-cased when ignoring case
  bool fold_;
  std::size_t anchor1_ = 0, anchor2_ = 0;  // offsets of the two bytes tested first
  std::vector<std::size_t> border_;        // KMP: longest proper border of each prefix
};

class Needle {
 public:
  explicit Needle(std::string_view query);
  const std::string& lower() const { return lower_; }
  bool empty() const { return lower_.empty(); }
  bool ascii() const { return ascii_; }
  // The candidate text matches.
  bool matches(std::string_view candidate) const;
  // False only when no JSON string in `json_text` can match (see LineFinder).
  bool may_occur_in(std::string_view json_text) const;
  const BytePattern& pattern() const { return pattern_; }

 private:
  std::string lower_;
  bool ascii_ = true;
  BytePattern pattern_;
};

// Picks the lines of an event log that a scan must parse, from their raw bytes.
//
// Outside escapes, a JSON string stands verbatim in its line, so a line can hold a string
// containing an ASCII word only if its bytes contain the word or a backslash. For a needle of
// ASCII letters the same holds ignoring ASCII case, because lower-casing maps ASCII to ASCII
// one for one and only two other characters lower-case to ASCII at all (U+0130 to "i" plus a
// combining dot, U+212A KELVIN SIGN to "k"): lines holding those are offered too. A needle
// beyond ASCII can match only in a line with a byte beyond ASCII (or an escape).
class LineFinder {
 public:
  // Lines that may contain a string holding `word` (ASCII, exact).
  void want_word(std::string word);
  // Lines that may contain a string that matches `needle`; an empty needle wants every line.
  void want_match(const Needle& needle);

  // Calls `line` for each picked line (without its "\n" and the "\r" before it), in file
  // order, until it returns false. Returns false only when a wanted needle cannot match any
  // string of `content` at all.
  bool for_each(std::string_view content, const std::function<bool(std::string_view)>& line) const;

 private:
  std::vector<BytePattern> patterns_;
  bool every_line_ = false;
  bool any_high_byte_ = false;
  bool ascii_needle_ = false;
  std::size_t needle_index_ = 0;  // of the needle in patterns_, when ascii_needle_
};

// The special characters above, for callers that test whole files.
bool may_hide_ascii_match(std::string_view json_text);

}  // namespace tessaverdin::mcp
