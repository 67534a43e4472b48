// The annotation replay as the server lists it: which fields a creation gives and updates change.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>

#include "mcp/fixture.hpp"
#include "mcp/lib/events.hpp"

namespace tessaverdin::mcp::testing {
namespace {

// Lets the tests pass a brace list of events directly.
std::vector<Json> replay(std::initializer_list<Json> events) { return replay_annotations(events); }

TEST(McpReplay, UpdatesChangeOnlyTextAndColourAndKeepCreationFields) {
  auto out = replay({annotation("h1", "highlight", "doc_0", 2, "first", "yellow", 1500),
                     annotation_update("h1", std::nullopt, "green"), annotation_update("h1", "second", std::nullopt),
                     Json{{"t", "slide_annotation_update"}, {"annotation_id", "h1"}, {"geometry", {{"content", 5}}}}});
  ASSERT_EQ(out.size(), 1u);
  // Kind, document, page and timestamp stay those of the creation; colour and text come from the
  // latest valid updates.
  EXPECT_EQ(out[0], Json::parse(R"({"annotation_id":"h1","color":"green","document_id":"doc_0","kind":"highlight",
                                   "slide_page":2,"text":"second","timestamp_ms":1500})"));
}

TEST(McpReplay, MalformedEventsChangeNothingAndMissingFieldsBecomeDefaults) {
  // Ignored inputs: creations with an empty, missing or non-string id; updates and deletes of an
  // unknown id; a differently cased t; other event kinds; lines without t; and non-objects.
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
  // The bare creation keeps slide_page as the string it was given. A missing kind or colour and a
  // non-object geometry give empty strings, while a missing document_id or timestamp_ms gives
  // null.
  EXPECT_EQ(out[0], Json::parse(R"({"annotation_id":"bare","color":"","document_id":null,"kind":"",
                                   "slide_page":"3","text":"","timestamp_ms":null})"));
  // The update before its creation was not kept for it.
  EXPECT_EQ(out[1]["text"], "late");
}

// The annotation lines of the page's contract with the program (frontend/tests/contract.json, whose
// samples the page's types are checked against): the server takes each key the page writes, the
// colour included, which the desktop program's readers leave aside.
TEST(McpReplay, ThePagesAnnotationLinesGiveTheirTextAndColour) {
  // The contract file is read from the source tree through TV_SOURCE_DIR, and the test stops here
  // if it cannot be opened.
  std::ifstream in(std::string(TV_SOURCE_DIR) + "/frontend/tests/contract.json");
  ASSERT_TRUE(in);
  std::stringstream text;
  text << in.rdbuf();
  const Json page = Json::parse(text.str())["event_lines"]["page"];
  const Json& created = page["slide_annotation"];
  for (const Json& a : created) {
    auto out = replay({a});
    ASSERT_EQ(out.size(), 1u) << a.dump();
    // Each created line maps onto the listing, with text taken from geometry.content and colour
    // from style.color.
    EXPECT_EQ(out[0], (Json{{"annotation_id", a["annotation_id"]},
                            {"color", a["style"]["color"]},
                            {"document_id", a["document_id"]},
                            {"kind", a["kind"]},
                            {"slide_page", a["slide_page"]},
                            {"text", a["geometry"]["content"]},
                            {"timestamp_ms", a["timestamp_ms"]}}));
  }
  for (const Json& u : page["slide_annotation_update"]) {
    // Each update or delete is replayed after every creation, so its id can match any of them.
    std::vector<Json> lines(created.begin(), created.end());
    lines.push_back(u);
    bool found = false;
    for (const Json& a : replay_annotations(lines)) {
      if (a["annotation_id"] != u["annotation_id"]) continue;
      found = true;
      if (u.contains("geometry")) {
        EXPECT_EQ(a["text"], u["geometry"]["content"]) << u.dump();
      }
      if (u.contains("style")) {
        EXPECT_EQ(a["color"], u["style"]["color"]) << u.dump();
      }
    }
    // An update whose id matches no created annotation leaves found false and fails here.
    EXPECT_TRUE(found) << u.dump();
  }
  for (const Json& d : page["slide_annotation_delete"]) {
    std::vector<Json> lines(created.begin(), created.end());
    lines.push_back(d);
    for (const Json& a : replay_annotations(lines)) EXPECT_NE(a["annotation_id"], d["annotation_id"]);
  }
}

}  // namespace
}  // namespace tessaverdin::mcp::testing
