// The committed contract the front end's tests read must be the program's own: a change to the
// command table or a record's JSON fails here until frontend/tests/contract.json is made again
// (and then the front end's contract test fails until its side follows).
#include <fstream>
#include <sstream>

#include <gtest/gtest.h>

#include "app/commands/command.hpp"
#include "app/commands/command_contract.hpp"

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
      << "the command table or a record changed: run build/tests/tv_contract_dump > frontend/tests/contract.json "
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
    EXPECT_TRUE(primitive || c["records"].contains(kind)) << cmd["name"] << " answers " << kind;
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
