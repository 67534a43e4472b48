// The word rule shared by the build and the query, and what the query text becomes: the engine
// query of each construct of the language, repeats counted once, its errors and its size limit.
#include <gtest/gtest.h>

#include "search/query.hpp"
#include "search/schema.hpp"
#include "search/words.hpp"
#include "tree_fixture.hpp"

namespace tessaverdin::search {
namespace {

using testing::error_of;

std::string described(std::string_view q) { return parse_query_text(q).get_description(); }

// Each case lists the exact words split_words must return, in order. The two length cases show
// that the cut-off counts bytes. A run of 39 bytes is kept and one of 40 is dropped. A word of 20
// + 2 + 17 = 39 bytes that holds a letter written as two bytes is kept. A word of 19 + 2 + 19 = 40
// bytes is dropped.
TEST(WordRule, RunsOfLettersAndDigitsLowerCasedLongOnesDropped) {
  struct Case {
    const char* name;
    std::string text;
    std::vector<std::string> words;
  };
  const Case cases[] = {
      {"underscore", "foo_bar", {"foo", "bar"}},
      {"apostrophe", "Don't", {"don", "t"}},
      {"decimal point", "pi is 3.14", {"pi", "is", "3", "14"}},
      {"suffixes and acronyms", "C++ C# U.S.A", {"c", "c", "u", "s", "a"}},
      {"full lower-casing", "\u00C9COLE Stra\u00DFe \u0130L", {"\u00E9cole", "stra\u00DFe", "i\u0307l"}},
      {"final sigma", "\u039F\u0394\u039F\u03A3", {"\u03BF\u03B4\u03BF\u03C2"}},
      {"scripts without spaces stay one word",
       "\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8",
       {"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8"}},
      {"other digits and numbers", "x\u00B2 \u0663\u0664", {"x\u00B2", "\u0663\u0664"}},
      {"no-break space and emoji separate", "a\u00A0b\U0001F642c", {"a", "b", "c"}},
      {"39 bytes kept, 40 dropped", std::string(39, 'k') + " " + std::string(40, 'd'), {std::string(39, 'k')}},
      {"the limit counts bytes as written",
       std::string(20, 'x') + "\u00C9" + std::string(17, 'x') + " " + std::string(19, 'y') + "\u00C9" +
           std::string(19, 'y'),
       {std::string(20, 'x') + "\u00E9" + std::string(17, 'x')}},
      {"nothing but separators", " -- !? ", {}},
  };
  // The case name is pushed as a trace, so a failing comparison in this loop names its case.
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(split_words(c.text), c.words);
  }
}

// Each query must give exactly this description. Words joined by punctuation become a phrase. A
// leading + becomes the required side of AND_MAYBE, and - becomes AND_NOT. AND binds tighter than
// OR. Unmatched brackets are ignored. Operator words inside quotes, or written in lower case, are
// plain words. Field filters become FILTER terms. A query made only of exclusions or separators
// gives the empty Query().
TEST(QueryText, EachConstructBecomesItsEngineQuery) {
  struct Case {
    const char* query;
    const char* query_description;
  };
  // The positions after @ follow the order of words in the text. In "-\"x y\" z", the excluded
  // phrase takes 1 and 2, so z is numbered 3 even though it is listed first.
  const Case cases[] = {
      {"alpha", "Query(alpha@1)"},
      {"Alpha BETA", "Query((alpha@1 OR beta@2))"},
      // Joined words must stand together, as the build indexed them.
      {"foo_bar", "Query((foo@1 PHRASE 2 bar@2))"},
      {"don't 3.14", "Query(((don@1 PHRASE 2 t@2) OR (3@3 PHRASE 2 14@4)))"},
      {"\"Spectral  theorem\" proof", "Query(((spectral@1 PHRASE 2 theorem@2) OR proof@3))"},
      {"\u201Cspectral theorem\u201D", "Query((spectral@1 PHRASE 2 theorem@2))"},
      {"\"unclosed phrase", "Query((unclosed@1 PHRASE 2 phrase@2))"},
      {"+a b -c", "Query(((a@1 AND_MAYBE b@2) AND_NOT c@3))"},
      {"-\"x y\" z", "Query((z@3 AND_NOT (x@1 PHRASE 2 y@2)))"},
      {"a b AND c", "Query(((a@1 OR b@2) AND c@3))"},
      {"a OR b AND c", "Query((a@1 OR (b@2 AND c@3)))"},
      {"a NOT b", "Query((a@1 AND_NOT b@2))"},
      {"a AND NOT b", "Query((a@1 AND_NOT b@2))"},
      {"(a OR b) AND c", "Query(((a@1 OR b@2) AND c@3))"},
      {"(a b", "Query((a@1 OR b@2))"},
      {"a) b", "Query((a@1 OR b@2))"},
      {"\"a AND b\"", "Query((a@1 PHRASE 3 and@2 PHRASE 3 b@3))"},
      {"and or not", "Query((and@1 OR or@2 OR not@3))"},
      {"x XOR y", "Query((x@1 OR xor@2 OR y@3))"},
      {"course:\"Linear Algebra\" polynomial", "Query((polynomial@1 FILTER CLinear Algebra))"},
      {"course:A course:B source:note x", "Query((x@1 FILTER ((CA OR CB) AND Knote)))"},
      {"course:Algebra", "Query(0 * CAlgebra)"},
      {"x -course:Physics", "Query((x@1 AND_NOT CPhysics))"},
      {"text:Foo text:\"a b\"", "Query((foo@1 OR (a@2 PHRASE 2 b@3)))"},
      {"unknown:field", "Query((unknown@1 PHRASE 2 field@2))"},
      {"-x", "Query()"},
      {"!!! ---", "Query()"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(described(c.query), c.query_description);
  }
}

// A repeated word once cost the engine one more pass over its postings per repeat.
TEST(QueryText, RepeatedWordsAndClausesCountOnce) {
  struct Case {
    std::string query;
    const char* query_description;
  };
  std::string many;
  // This builds 1000 words. Even k appends "Alpha " and odd k appends "beta ", so the first word
  // is Alpha. All of them must collapse to two terms.
  for (int k = 0; k < 1000; ++k) many += k % 2 ? "beta " : "Alpha ";
  // Identical phrases, clauses that differ only by the order of their words, repeated AND operands
  // and repeated + or - terms each collapse to one. The last case keeps a phrase's own repeated
  // word, with both copies at position 1.
  const Case cases[] = {
      {many, "Query((alpha@1 OR beta@2))"},
      {"\"a b\" x \"a b\"", "Query(((a@1 PHRASE 2 b@2) OR x@3))"},
      {"(a b) OR (b a) OR a", "Query((a@1 OR b@2))"},
      {"x AND x AND (y z) AND (y z)", "Query((x@1 AND (y@2 OR z@3)))"},
      {"+a +a b b -c -c", "Query(((a@1 AND_MAYBE b@2) AND_NOT c@3))"},
      // A phrase keeps its repeated words: "a a" is not "a".
      {"\"a a\"", "Query((a@1 PHRASE 2 a@1))"},
  };
  for (const auto& c : cases) {
    // Only the first 40 characters go into the trace, so the 1000-word query does not flood a
    // failure message.
    SCOPED_TRACE(c.query.substr(0, 40));
    EXPECT_EQ(described(c.query), c.query_description);
  }
}

// The database holds one document with alpha at position 1, beta at position 2 and the course
// filter "A". Passing it to parse_query_text drops terms it lacks. An OR only loses the missing
// word. A phrase, an AND or a required + that holds a missing word empties the whole query. A
// missing excluded word just removes the AND_NOT. An unknown filter value empties the query.
TEST(QueryText, WordsTheDatabaseLacksAreLeftOut) {
  testing::TempDir tmp;
  Xapian::WritableDatabase w((tmp / "db").native(), Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
  Xapian::Document d;
  d.add_posting("alpha", 1);
  d.add_posting("beta", 2);
  d.add_boolean_term(boolean_term(IndexFields::course, "A"));
  w.add_document(d);
  w.commit();
  Xapian::Database db((tmp / "db").native());
  struct Case {
    const char* query;
    const char* query_description;
  };
  const Case cases[] = {
      {"alpha gone beta", "Query((alpha@1 OR beta@3))"},
      {"\"alpha gone\" beta", "Query(beta@3)"},
      {"alpha AND gone", "Query()"},
      {"+gone alpha", "Query()"},
      {"alpha -gone", "Query(alpha@1)"},
      {"alpha NOT gone", "Query(alpha@1)"},
      {"alpha course:B", "Query()"},
      {"alpha course:A", "Query((alpha@1 FILTER CA))"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(parse_query_text(c.query, &db).get_description(), c.query_description);
  }
}

// Each case expects either an error text or "(no error)" when nothing is thrown. A side made only
// of separators, as in "a AND !!!", counts as missing. Brackets nested 64 deep are accepted and 65
// are refused.
TEST(QueryText, OperatorsWithoutBothSidesAndDeepGroupsAreRefused) {
  struct Case {
    std::string query;
    const char* error;
  };
  const Case cases[] = {
      {"polynomial AND", "parse query: AND needs a search term on each side"},
      {"NOT matrix", "parse query: NOT needs a search term on each side"},
      {"a AND NOT", "parse query: AND NOT needs a search term on each side"},
      {"OR a", "parse query: OR needs a search term on each side"},
      {"a OR OR b", "parse query: OR needs a search term on each side"},
      {"a AND !!!", "parse query: AND needs a search term on each side"},
      {std::string(65, '(') + "a", "parse query: groups nested more than 64 deep"},
      {std::string(64, '(') + "a", "(no error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.query);
    EXPECT_EQ(error_of([&] { parse_query_text(c.query); }), c.error);
  }
}

TEST(QuerySize, LongerThanAnyRealSearchIsRefused) {
  // This returns n copies of w, each followed by one space.
  auto words = [](std::size_t n, const std::string& w) {
    std::string s;
    for (std::size_t k = 0; k < n; ++k) s += w + " ";
    return s;
  };
  const std::string too_long(kQueryTooLongText);
  // "a" followed by 1024 ".a" is one run of text but 1025 words, one over the word limit.
  std::string joined = "a";
  for (int k = 1; k < 1025; ++k) joined += ".a";
  struct Case {
    const char* name;
    std::string query;
    std::string error;
  };
  // Limits are 1024 words and kMaxQueryBytes bytes. Repeated words still count toward the word
  // limit, even though the parser later collapses them. The 40000 bytes of surrounding white space
  // are not counted against the byte limit.
  const Case cases[] = {
      {"1024 words", words(1024, "w"), "(no error)"},
      {"1025 words", words(1025, "w"), too_long},
      {"repeated words count too", words(1025, "same"), too_long},
      {"joined words count one by one", joined, too_long},
      {"16 KiB", std::string(kMaxQueryBytes, 'x'), "(no error)"},
      {"16 KiB and a byte", std::string(kMaxQueryBytes + 1, 'x'), too_long},
      {"white space around is not counted", std::string(20000, ' ') + "x" + std::string(20000, '\n'), "(no error)"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(error_of([&] { check_query_size(c.query); }), c.error);
  }
}

}  // namespace
}  // namespace tessaverdin::search
