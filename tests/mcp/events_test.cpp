// Event log reading and the annotation replay.
#include <gtest/gtest.h>

#include "mcp/fixture.hpp"
#include "mcp/lib/events.hpp"

namespace tessaverdin::mcp::testing {
namespace {

TEST(McpEventLines, BlankBrokenHalfWrittenAndNonUtf8LinesAreSkipped) {
  std::string content =
      "{\"t\":\"a\"}\r\n"
      "   \t\n"
      "\n"
      "{\"t\":\"broken\"\n"
      "{\"t\":\"b\"} extra\n"
      "42\n"
      "\"str\"\n"
      "{\"t\":\"bad\xFF\"}\n"
      "\xEF\xBB\xBF{\"t\":\"bom\"}\n"
      "{\"t\":\"c\"}\n"
      "{\"t\":\"half";
  std::vector<Json> events = parse_json_lines(content);
  EXPECT_EQ(Json(events), Json::parse(R"([{"t":"a"},42,"str",{"t":"c"}])"));
  EXPECT_TRUE(parse_json_lines("").empty());
  EXPECT_TRUE(parse_json_lines("\n \n\r\n").empty());
}

std::vector<Json> replay(std::initializer_list<Json> events) { return replay_annotations(events); }

TEST(McpReplay, UpdatesChangeOnlyTextAndColourAndKeepCreationFields) {
  auto out = replay({annotation("h1", "highlight", "doc_0", 2, "first", "yellow", 1500),
                     annotation_update("h1", std::nullopt, "green"), annotation_update("h1", "second", std::nullopt),
                     Json{{"t", "slide_annotation_update"}, {"annotation_id", "h1"}, {"geometry", {{"content", 5}}}}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], Json::parse(R"({"annotation_id":"h1","color":"green","document_id":"doc_0","kind":"highlight",
                                   "slide_page":2,"text":"second","timestamp_ms":1500})"));
}

TEST(McpReplay, RecreatedAnnotationIsListedOnceAtItsFirstPlace) {
  auto ids = [](const std::vector<Json>& v) {
    std::vector<std::string> out;
    for (auto& r : v) out.push_back(r["annotation_id"].get<std::string>() + "=" + r["text"].get<std::string>());
    return out;
  };
  // Created twice without a delete: the second creation's fields, the first place.
  EXPECT_EQ(ids(replay({annotation("a", "text", "d", 1, "a1", "c", 1), annotation("b", "text", "d", 1, "b1", "c", 2),
                        annotation("a", "highlight", "d", 1, "a2", "c", 3)})),
            (std::vector<std::string>{"a=a2", "b=b1"}));
  // Deleted and created again: listed once, still at its first place.
  EXPECT_EQ(ids(replay({annotation("a", "text", "d", 1, "a1", "c", 1), annotation("b", "text", "d", 1, "b1", "c", 2),
                        annotation_delete("a"), annotation("a", "text", "d", 1, "a3", "c", 3),
                        annotation_delete("a"), annotation("a", "text", "d", 1, "a4", "c", 4)})),
            (std::vector<std::string>{"a=a4", "b=b1"}));
  // Deleted for good.
  EXPECT_EQ(ids(replay({annotation("a", "text", "d", 1, "a1", "c", 1), annotation_delete("a")})),
            std::vector<std::string>{});
}

TEST(McpReplay, MalformedEventsChangeNothingAndMissingFieldsBecomeDefaults) {
  auto out = replay({
      Json{{"t", "slide_annotation"}, {"annotation_id", ""}},
      Json{{"t", "slide_annotation"}},
      Json{{"t", "slide_annotation"}, {"annotation_id", 7}},
      annotation_update("ghost", "x", "y"),
      annotation_delete("ghost"),
      Json{{"t", "Slide_Annotation"}, {"annotation_id", "cap"}},
      transcript("words", 1, 2),
      Json{{"annotation_id", "no-t"}},
      Json::array({1, 2}),
      Json{{"t", "slide_annotation"}, {"annotation_id", "bare"}, {"slide_page", "3"}, {"geometry", "flat"}},
      annotation("ghost", "text", "d", 1, "late", "c", 9),
  });
  ASSERT_EQ(out.size(), 2u);
  EXPECT_EQ(out[0], Json::parse(R"({"annotation_id":"bare","color":"","document_id":null,"kind":"",
                                   "slide_page":"3","text":"","timestamp_ms":null})"));
  // The update before its creation was not kept for it.
  EXPECT_EQ(out[1]["text"], "late");
}

}  // namespace
}  // namespace tessaverdin::mcp::testing
