// The index's one word rule, used for the chunk texts at build time and for the words of a query,
// so that both sides always agree on what a word is.
//
// A word is a maximal run of letters (the Unicode Alphabetic property) and digits (general
// categories Nd, Nl, No); every other character separates words. A word of kMaxWordBytes bytes
// or more (as written in the text) is dropped and takes no position. The kept word is lower-cased
// with the full Unicode mapping. So "foo_bar", "don't" and "3.14" are two words each.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>
#include <vector>

namespace tessaverdin::search {

// Words of this many bytes or more are not indexed.
inline constexpr std::size_t kMaxWordBytes = 40;

bool is_word_char(char32_t c) noexcept;

// The kept words of valid UTF-8 text, lower-cased, in text order.
std::vector<std::string> split_words(std::string_view text);

// Every run of letters and digits, long ones included.
std::size_t count_word_runs(std::string_view text) noexcept;

}  // namespace tessaverdin::search
