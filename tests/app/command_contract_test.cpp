// The committed contract the front end's tests read must be the program's own: a change to the
// command table, a record's JSON, an event line's writer or an event's payload fails here until
// frontend/tests/contract.json is made again (and then the front end's contract test fails until
// its side follows).
#include <fstream>
#include <sstream>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "app/commands/command.hpp"
#include "app/commands/command_contract.hpp"
#include "export/export.hpp"
#include "search/session_chunks.hpp"

namespace tessaverdin::app {
namespace {

TEST(CommandContract, CommittedCopyIsTheProgramsOwn) {
  std::ifstream in(std::string(TV_SOURCE_DIR) + "/frontend/tests/contract.json");
  ASSERT_TRUE(in) << "frontend/tests/contract.json is missing";
  std::stringstream text;
  text << in.rdbuf();
  const OrderedJson committed = OrderedJson::parse(text.str());
  const OrderedJson own = command_contract();
  // The difference as a JSON patch from the committed copy to the program's own, not both whole.
  EXPECT_TRUE(committed == own)
      << "the commands, records or events changed: run build/tests/tv_contract_dump > frontend/tests/contract.json "
         "and bring frontend/src/api and frontend/tests/fake_program.ts along. What changed: "
      << OrderedJson::diff(committed, own).dump() << " (an empty patch: only the order of keys changed)";
}

TEST(CommandContract, EveryAnswerNamesAKnownKind) {
  OrderedJson c = command_contract();
  for (const auto& cmd : c["commands"]) {
    std::string kind = cmd["answer"].get<std::string>();
    if (kind.ends_with(" | null")) kind.resize(kind.size() - 7);
    if (kind.ends_with("[]")) kind.resize(kind.size() - 2);
    bool primitive = kind == "string" || kind == "number" || kind == "boolean" || kind == "null" ||
                     kind == "JsonValue" || kind == "Backend";
    bool line = kind == "EventLine" && !c["event_lines"]["program"].empty() && !c["event_lines"]["page"].empty();
    EXPECT_TRUE(primitive || line || c["records"].contains(kind)) << cmd["name"] << " answers " << kind;
  }
}

// The contract's samples of the lines the page writes are what the program's readers take: each
// key a sample holds reaches the Markdown export or the index build as its value, so a page held
// to these samples writes nothing a reader passes over (a page number under another key is a
// slide the export calls 0; an annotation's text under another key is a note the search misses).
TEST(CommandContract, PageLineSamplesCarryWhatTheProgramsReadersTake) {
  const OrderedJson page = command_contract()["event_lines"]["page"];
  auto samples = [&](const char* kind) {
    std::vector<Json> out;
    for (const auto& s : page.at(kind)) out.push_back(Json::parse(s.dump()));
    EXPECT_FALSE(out.empty()) << kind;
    return out;
  };
  const store::SessionMeta meta;
  for (const Json& m : samples("marker")) {
    const std::string md = exports::render_markdown(meta, {m});
    EXPECT_NE(md.find(fmt::format("- {} _{}_ **Note:** {}\n", m["marker"].get<std::string>(),
                                  exports::format_position(m["timestamp_ms"].get<std::uint64_t>()),
                                  m["note"].get<std::string>())),
              std::string::npos)
        << md;
  }
  for (const Json& c : samples("slide_change")) {
    const std::string md = exports::render_markdown(meta, {c});
    EXPECT_NE(md.find(fmt::format("## Slide {}\n_{}_", c["slide_page"].get<std::int64_t>(),
                                  exports::format_position(c["timestamp_ms"].get<std::uint64_t>()))),
              std::string::npos)
        << md;
  }
  auto replay = [](const std::vector<Json>& lines) {
    std::vector<JsonDocument> docs;
    for (const auto& l : lines) docs.push_back(parse_json_document(l.dump()));
    return search::replay_annotations(docs);
  };
  const std::vector<Json> created = samples("slide_annotation");
  for (const Json& a : created) {
    const auto got = replay({a});
    ASSERT_EQ(got.size(), 1u) << a.dump();
    EXPECT_EQ(got[0], (search::ReplayedAnnotation{a["kind"].get<std::string>(), a["document_id"].get<std::string>(),
                                                  a["geometry"]["content"].get<std::string>(),
                                                  a["slide_page"].get<std::uint64_t>(),
                                                  a["timestamp_ms"].get<std::uint64_t>()}))
        << a.dump();
  }
  // The replay keeps the annotations in creation order, so the i-th replayed one is created[i].
  auto index_of = [&](const Json& line) {
    for (std::size_t i = 0; i < created.size(); ++i) {
      if (created[i]["annotation_id"] == line["annotation_id"]) return i;
    }
    ADD_FAILURE() << "a line about no sample annotation: " << line.dump();
    return created.size();
  };
  for (const Json& u : samples("slide_annotation_update")) {
    const std::size_t i = index_of(u);
    std::vector<Json> lines = created;
    lines.push_back(u);
    const auto got = replay(lines);
    ASSERT_EQ(got.size(), created.size());
    const Json& content = u.contains("geometry") ? u["geometry"]["content"] : created[i]["geometry"]["content"];
    EXPECT_EQ(got[i].content, content.get<std::string>()) << u.dump();
  }
  for (const Json& d : samples("slide_annotation_delete")) {
    const std::size_t i = index_of(d);
    std::vector<Json> lines = created;
    lines.push_back(d);
    for (const auto& a : replay(lines)) {
      EXPECT_NE(a.content, created[i]["geometry"]["content"].get<std::string>()) << "still there after " << d.dump();
    }
  }
}

// A body that reads an argument its row does not declare is refused, so the dump above cannot
// describe arguments the commands do not read.
TEST(CommandContract, UndeclaredReadIsRefused) {
  Json args = {{"course", "Physics"}, {"topK", 3}};
  ArgSpecs row = {required("course", ArgType::Text)};
  ArgReader declared("list_sessions", args, false, &row);
  EXPECT_EQ(declared.text("course"), "Physics");
  struct Case {
    const char* what;
    std::function<void(ArgReader&)> read;
  };
  const Case cases[] = {
      {"a key the row lacks", [](ArgReader& r) { r.optional_u64("topK"); }},
      {"the right key as another type", [](ArgReader& r) { r.text_list("course"); }},
      {"a required key read as optional", [](ArgReader& r) { r.optional_text("course"); }},
  };
  for (const auto& c : cases) {
    ArgReader r("list_sessions", args, false, &row);
    EXPECT_THROW(c.read(r), Error) << c.what;
  }
  ArgReader plugin("read_dir", args, false, nullptr);
  EXPECT_EQ(plugin.optional_u64("topK"), 3u) << "readers without a row read any key";
}

}  // namespace
}  // namespace tessaverdin::app
