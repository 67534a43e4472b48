// UTF-8 validation and the lossy conversion, White_Space trimming and full lower-casing.
#include <gtest/gtest.h>

#include "common/text.hpp"

using namespace tessaverdin;

TEST(Text, LossyConversionReplacesEachMaximalInvalidSubpart) {
  struct Row {
    std::string in, out;
  } rows[] = {
      {"plain", "plain"},
      {"a\xFF"
       "b",
       "a\xEF\xBF\xBD"
       "b"},
      {"\xE2\x82", "\xEF\xBF\xBD"},                              // truncated 3-byte sequence: one U+FFFD
      {"\xED\xA0\x80", "\xEF\xBF\xBD\xEF\xBF\xBD\xEF\xBF\xBD"},  // encoded surrogate: three
      {"\xC0\xAF", "\xEF\xBF\xBD\xEF\xBF\xBD"},                  // overlong
      {"\xF0\x9F\x98\x80", "\xF0\x9F\x98\x80"},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(lossy_utf8(r.in), r.out);
    EXPECT_EQ(is_valid_utf8(r.in), r.in == r.out);
  }
}

TEST(Text, TrimRemovesUnicodeWhiteSpaceOnly) {
  EXPECT_EQ(trim_unicode("\u3000\u00A0 x y\t\n\u2029"), "x y");
  EXPECT_EQ(trim_unicode("\u200Bx"), "\u200Bx");  // zero-width space is not White_Space
  EXPECT_EQ(trim_unicode(" \t "), "");
}

TEST(Text, LowerCaseIsTheFullMapping) {
  EXPECT_EQ(to_lower_full("ÄBC İ"), "äbc i\u0307");
  EXPECT_EQ(to_lower_full("ΟΔΟΣ"), "οδος");
}
