// The glob patterns of the permission table's scopes.
#include "context/glob.hpp"

#include <gtest/gtest.h>

namespace tessaverdin::context {
namespace {

// The table shows that a match must use the whole text: "mai" and "main2" both fail against
// "main", and an empty pattern matches only empty text. In a class, "!" negates and a leading "]"
// is a literal member. "*a*a*a*b" must fail on a long run of a's, because the text has no "b".
TEST(GlobPattern, MatchesWholeTextsOnly) {
  struct Case {
    const char* pattern;
    const char* text;
    bool want;
  };
  const Case cases[] = {
      {"main", "main", true},
      {"main", "main2", false},
      {"main", "mai", false},
      {"main", "", false},
      {"", "", true},
      {"m*", "main", true},
      {"*n", "main", true},
      {"*", "", true},
      {"m?in", "main", true},
      {"m?in", "min", false},
      {"[mn]ain", "nain", true},
      {"[!m]ain", "main", false},
      {"[a-c]x", "bx", true},
      {"[a-c]x", "dx", false},
      {"[]]", "]", true},
      {"a**b", "ab", true},
      {"*a*a*a*b", "aaaaaaaaaaaaaaaaaaaaaaaaaaaa", false},
      {"https://*", "https://x/y", true},
  };
  for (const auto& c : cases) {
    auto g = GlobPattern::compile(c.pattern);
    // ASSERT stops this test before g is dereferenced when a pattern does not compile.
    ASSERT_TRUE(g) << c.pattern;
    EXPECT_EQ(g->matches(c.text), c.want) << c.pattern << " vs " << c.text;
  }
  // compile reports a bad pattern through a false result and writes the reason into err.
  std::string err;
  EXPECT_FALSE(GlobPattern::compile("ma[in", &err));
  EXPECT_EQ(err, "unclosed character class");
  EXPECT_FALSE(GlobPattern::compile("[z-a]", &err));
  EXPECT_EQ(err, "invalid range in character class");
}

}  // namespace
}  // namespace tessaverdin::context
