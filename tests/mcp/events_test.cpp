// The annotation replay as the server lists it: which fields a creation gives and updates change.
#include <gtest/gtest.h>

#include "mcp/fixture.hpp"
#include "mcp/lib/events.hpp"

namespace tessaverdin::mcp::testing {
namespace {

std::vector<Json> replay(std::initializer_list<Json> events) { return replay_annotations(events); }

TEST(McpReplay, UpdatesChangeOnlyTextAndColourAndKeepCreationFields) {
  auto out = replay({annotation("h1", "highlight", "doc_0", 2, "first", "yellow", 1500),
                     annotation_update("h1", std::nullopt, "green"), annotation_update("h1", "second", std::nullopt),
                     Json{{"t", "slide_annotation_update"}, {"annotation_id", "h1"}, {"geometry", {{"content", 5}}}}});
  ASSERT_EQ(out.size(), 1u);
  EXPECT_EQ(out[0], Json::parse(R"({"annotation_id":"h1","color":"green","document_id":"doc_0","kind":"highlight",
                                   "slide_page":2,"text":"second","timestamp_ms":1500})"));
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
