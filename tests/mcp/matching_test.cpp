// The scans parse only the event lines their raw bytes say may matter. These tests hold the
// line finder to the plain rule (parse everything, look at every string) on lines built to
// hide matches from a byte search: escapes, characters that lower-case to ASCII, final sigma,
// matches at line edges, CRLF and a last line without a line feed.
#include <gtest/gtest.h>

#include "common/text.hpp"
#include "mcp/fixture.hpp"
#include "mcp/lib/matching.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::mcp::testing {
namespace {

using tessaverdin::testing::ScopedHome;
using tessaverdin::testing::TempDir;

void strings_of(const Json& v, std::vector<std::string>& out) {
  if (v.is_string()) out.push_back(v.get<std::string>());
  if (v.is_object()) {
    for (auto& [k, m] : v.items()) {
      out.push_back(k);
      strings_of(m, out);
    }
  }
  if (v.is_array()) {
    for (auto& m : v) strings_of(m, out);
  }
}

const std::vector<std::string> kLines = {
    R"({"t":"transcript","text":"Force and mass"})",
    R"({"t":"transcript","text":"\u0046orce field"})",
    R"({"text":"escaped quote \" force","t":"transcript"})",
    "{\"t\":\"transcript\",\"text\":\"\u212Aelvin scale\"}",
    R"({"t":"transcript","text":"\u212aelvin escaped"})",
    "{\"t\":\"transcript\",\"text\":\"\u0130stanbul\"}",
    "{\"t\":\"transcript\",\"text\":\"\u039F\u0394\u039F\u03a3 \u03a3\u03c4\"}",
    "{\"marker\":\"\u2b50\",\"note\":\"exam question\",\"t\":\"marker\"}",
    R"({"marker":"!","note":"hello world","t":"marker"})",
    R"({"t":"slide_annotation","annotation_id":"a","geometry":{"content":"deep Force"}})",
    R"({"t":"slide_\u0061nnotation_update","annotation_id":"a"})",
    R"(["array","FORCE"])",
    R"("force")",
    "{\"t\":\"transcript\",\"text\":\"caf\u00e9 FORCE\"}",
    R"({"t":"transcript","text":"no match here"})",
};

TEST(McpLineFinder, PicksEveryLineWhoseStringsCouldMatch) {
  const std::vector<std::string> needles = {
      "force",        "FORCE",  "orce f",      "kelvin", "k",    "i", "\u03bf\u03b4\u03bf\u03c2",
      "\u03c3\u03c4", "\u00e9", "\u2b50 exam", "! hel",  "\" f", "e"};
  for (const char* eol : {"\n", "\r\n"}) {
    std::string content;
    for (auto& l : kLines) content += l + eol;
    content.pop_back();  // the last line without its line feed (or with a lone "\r")
    for (const auto& q : needles) {
      Needle needle(q);
      LineFinder finder;
      finder.want_match(needle);
      std::vector<std::string> picked;
      finder.for_each(content, [&](std::string_view line) {
        picked.emplace_back(line);
        return true;
      });
      for (auto& l : kLines) {
        std::vector<std::string> strings;
        strings_of(parse_json(l), strings);
        bool match = false;
        for (auto& s : strings) match = match || needle.matches(s);
        bool got = std::find(picked.begin(), picked.end(), l) != picked.end() ||
                   std::find(picked.begin(), picked.end(), l + "\r") != picked.end();
        if (match) {
          EXPECT_TRUE(got) << "needle " << q << " missed " << l;
        }
      }
    }
  }
}

TEST(McpLineFinder, WordsAreFoundThroughEscapesAndLinesComeInFileOrder) {
  std::string content;
  for (auto& l : kLines) content += l + "\n";
  LineFinder finder;
  finder.want_word("slide_annotation");
  std::vector<std::string> picked;
  finder.for_each(content, [&](std::string_view line) {
    picked.emplace_back(line);
    return true;
  });
  // The two annotation lines (one with an escape); the other escaped lines are offered too.
  std::vector<std::string> want;
  for (auto& l : kLines) {
    if (l.find("slide_") != std::string::npos || l.find('\\') != std::string::npos) want.push_back(l);
  }
  EXPECT_EQ(picked, want);
}

TEST(McpLineFinder, SearchesFindMatchesThatByteSearchAloneWouldMiss) {
  TempDir home;
  ScopedHome scoped(home.path());
  Tree tree(home.path());
  tree.session("Physics", "s1", "2024-03-05");
  for (auto& l : kLines) tree.raw_events("Physics", "s1", l + "\n");
  // An annotation whose matching text arrives only with its update.
  tree.event("Physics", "s1", annotation("late", "text", "doc_0", 2, "placeholder", "red", 5));
  tree.event("Physics", "s1", annotation_update("late", "thermocline notes", std::nullopt));

  auto texts = [](const ToolText& t) {
    std::vector<std::string> out;
    for (auto& h : Json::parse(t.text)) out.push_back(h["text"]);
    return out;
  };
  EXPECT_EQ(texts(call("search_transcripts", Json{{"query", "K"}})),
            (std::vector<std::string>{"\u212Aelvin scale", "\u212Aelvin escaped"}));
  EXPECT_EQ(texts(call("search_transcripts", Json{{"query", "i\u0307st"}})), std::vector<std::string>{"\u0130stanbul"});
  EXPECT_EQ(texts(call("search_transcripts", Json{{"query", "orce f"}})), std::vector<std::string>{"Force field"});
  EXPECT_EQ(texts(call("search_sessions", Json{{"query", "! HEL"}, {"include", {"marker"}}})),
            std::vector<std::string>{"hello world"});
  EXPECT_EQ(texts(call("search_sessions", Json{{"query", "THERMOCLINE"}, {"include", {"note", "transcript"}}})),
            std::vector<std::string>{"thermocline notes"});
  EXPECT_EQ(texts(call("search_sessions", Json{{"query", "thermocline"}, {"include", {"note"}}})),
            std::vector<std::string>{"thermocline notes"});
}

// Text made so that nearly every start passes the two-byte filter and then compares for a long
// way used to cost the pattern's length at every byte; the search now turns linear there and
// must still find exactly the first match, from any starting point.
TEST(McpBytePattern, LongComparisonsGiveTheSameFirstMatchAsAPlainSearch) {
  auto fold = [](std::string s) {
    for (char& c : s) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
    return s;
  };
  struct Case {
    const char* name;
    std::string pattern;
    std::string text;
    bool ignore_case;
  };
  std::string runs;
  for (int k = 0; k < 300; ++k) runs += std::string(199, k % 2 ? 'a' : 'A') + "B";
  const Case cases[] = {
      {"runs one short, match at the end", std::string(200, 'a'), runs + std::string(200, 'A'), true},
      {"runs one short, no match", std::string(200, 'a'), runs, true},
      {"exact case", std::string(200, 'a'), runs + std::string(200, 'a'), false},
      {"borders inside the pattern", "abaabab", "abaababaabaabab" + runs + "ABAABAB", true},
      {"short pattern", "ab", "aaaaab", false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    BytePattern pattern(c.pattern, c.ignore_case);
    std::string hay = c.ignore_case ? fold(c.text) : c.text;
    std::string needle = c.ignore_case ? fold(c.pattern) : c.pattern;
    for (std::size_t from : {std::size_t{0}, std::size_t{1}, std::size_t{4000}, c.text.size() - c.pattern.size()}) {
      SCOPED_TRACE(from);
      EXPECT_EQ(pattern.find(c.text, from), hay.find(needle, from));
      EXPECT_EQ(pattern.find_linear(c.text, from), hay.find(needle, from));
    }
  }
  Needle needle(std::string(200, 'A'));
  EXPECT_FALSE(needle.matches(runs));
  EXPECT_TRUE(needle.matches(runs + std::string(200, 'a')));
}

}  // namespace
}  // namespace tessaverdin::mcp::testing
