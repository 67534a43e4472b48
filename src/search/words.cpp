/*
 * Splits UTF-8 text into runs of letters and digits with one scanner shared by split_words and
 * count_word_runs, so both see the same run boundaries. ASCII bytes are classified directly and
 * other characters through ICU properties.
 */
#include "search/words.hpp"

#include <unicode/uchar.h>

#include "common/text.hpp"

namespace tessaverdin::search {

namespace {

bool is_ascii_word_char(unsigned char c) noexcept {
  return (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9');
}

// Calls fn(start, end) for each run of letters and digits, in text order.
template <typename Fn>
void for_each_run(std::string_view text, Fn&& fn) {
  std::size_t i = 0;
  std::size_t start = std::string_view::npos;
  while (i < text.size()) {
    std::size_t at = i;
    auto b = static_cast<unsigned char>(text[i]);
    bool word;
    // For a non-ASCII byte, next_code_point must move i past the whole character, while `at` keeps
    // the byte offset where it began.
    if (b < 0x80) {
      word = is_ascii_word_char(b);
      ++i;
    } else {
      word = is_word_char(next_code_point(text, i));
    }
    if (word) {
      if (start == std::string_view::npos) start = at;
    } else if (start != std::string_view::npos) {
      fn(start, at);
      start = std::string_view::npos;
    }
  }
  // A run that reaches the end of the text has no closing separator, so it is emitted here; for
  // "ab" the call is fn(0, 2).
  if (start != std::string_view::npos) fn(start, text.size());
}

std::string lower_word(std::string_view word) {
  for (char c : word) {
    // Any non-ASCII byte sends the whole word to full Unicode lower-casing, which may change its
    // length; pure ASCII is lowered in place by adding 32 ('A' 65 becomes 'a' 97).
    if (static_cast<unsigned char>(c) >= 0x80) return to_lower_full(word);
  }
  std::string out(word);
  for (char& c : out) {
    if (c >= 'A' && c <= 'Z') c = static_cast<char>(c + 32);
  }
  return out;
}

}  // namespace

bool is_word_char(char32_t c) noexcept {
  if (c < 0x80) return is_ascii_word_char(static_cast<unsigned char>(c));
  auto cp = static_cast<UChar32>(c);
  if (u_hasBinaryProperty(cp, UCHAR_ALPHABETIC)) return true;
  auto type = u_charType(cp);
  return type == U_DECIMAL_DIGIT_NUMBER || type == U_LETTER_NUMBER || type == U_OTHER_NUMBER;
}

std::vector<std::string> split_words(std::string_view text) {
  std::vector<std::string> out;
  for_each_run(text, [&](std::size_t start, std::size_t end) {
    // The length is measured in bytes as written, before lower-casing, so a 39-byte run is kept
    // and a 40-byte run is dropped.
    if (end - start < kMaxWordBytes) out.push_back(lower_word(text.substr(start, end - start)));
  });
  return out;
}

std::size_t count_word_runs(std::string_view text) noexcept {
  std::size_t n = 0;
  for_each_run(text, [&](std::size_t, std::size_t) { ++n; });
  return n;
}

}  // namespace tessaverdin::search
