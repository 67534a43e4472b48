// The query language of the full-text search, turned into an engine query. Words are split by
// the index's own word rule (words.hpp), so a query finds exactly what the build indexed.
//
//   word               a word; several words joined by other characters (foo_bar, don't, 3.14,
//                      e-mail) must stand together in that order, as a phrase
//   "a phrase"         the words in this order, next to each other (curly quotes too; an
//                      unclosed quote runs to the end)
//   a b                either (the default), ranked by how well each matches
//   +a -b              a is required, b excluded
//   a AND b, a OR b    both, either (in capitals)
//   a NOT b, a AND NOT b
//   ( ... )            grouping; adjacent words bind tighter than AND, and AND tighter than OR
//   course:X session_id:X source:X doc_id:X
//                      only chunks whose field is exactly X (X up to white space, or quoted);
//                      unweighted, one field's values OR-ed, different fields AND-ed
//   text:word, text:"a phrase"
//                      the same as without the prefix
//
// Anything else ("XOR", "NEAR", wildcards) is plain words. A word or clause given twice counts
// once, and each distinct word is looked up once, so the engine's work grows with the query's
// length, not with its square.
#pragma once

#include <cstddef>
#include <string>
#include <string_view>

#include <xapian.h>

namespace tessaverdin::search {

// What no real search reaches; longer queries are refused before any work is done.
inline constexpr std::size_t kMaxQueryWords = 1024;
inline constexpr std::size_t kMaxQueryBytes = 16384;
inline constexpr std::string_view kQueryTooLongText = "query too long: a search takes at most 1024 words and 16 KiB";

// Throws Error kQueryTooLongText when `query`, trimmed of Unicode white space, has more than
// kMaxQueryWords words (runs of letters and digits) or kMaxQueryBytes bytes. `query` must be
// valid UTF-8.
void check_query_size(std::string_view query);

// Parses valid UTF-8 query text. With `db`, a word that the database does not hold is known to
// match nothing and is left out of the engine query (the result is the same, the work smaller).
// Throws Error "parse query: {reason}" when an operator lacks a side or groups nest too deep.
Xapian::Query parse_query_text(std::string_view text, const Xapian::Database* db = nullptr);

}  // namespace tessaverdin::search
