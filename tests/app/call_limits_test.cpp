// What one call may carry: oversized arguments and overlong document lists are refused before a
// command body does anything, and the driver drops an overlong line without holding it.
#include <gtest/gtest.h>

#include <filesystem>

#include "app/commands/command_runner.hpp"
#include "app/commands/dispatch.hpp"
#include "common/call_limits.hpp"
#include "support/child_process.hpp"
#include "support/invoke_driver.hpp"
#include "support/temp_dir.hpp"

using namespace tessaverdin;
using namespace tessaverdin::app;
using namespace tessaverdin::testing;

namespace {

struct Calls {
  AppState state;
  NullEventSink sink;
  CommandContext ctx{state, sink};

  CommandResult run(const CommandTable& table, const std::string& cmd, Json args) {
    Invocation inv{cmd, std::move(args), false};
    CommandResult out{false, "<not answered>"};
    EXPECT_TRUE(invoke_dispatch(table, inv, ctx, [&](const CommandResult& r) { out = r; })) << cmd;
    return out;
  }
};

Json paths(std::size_t n) {
  Json list = Json::array();
  for (std::size_t k = 0; k < n; ++k) list.push_back("/nowhere/slides-" + std::to_string(k) + ".pdf");
  return list;
}

}  // namespace

TEST(CallLimits, ArgumentsOverTheCapNeverReachTheBody) {
  Calls calls;
  int bodies = 0;
  CommandTable table;
  table.add({"take_text", RunMode::Serial, {required("text", ArgType::Text)}, "number", [&](Call& c) {
               ++bodies;
               return OrderedJson(c.text("text").size());
             }});
  // {"text":"..."}: 11 bytes around the string.
  const std::size_t fits = kMaxArgumentBytes - 11;
  auto at_cap = calls.run(table, "take_text", Json{{"text", std::string(fits, 'a')}});
  EXPECT_TRUE(at_cap.ok) << at_cap.text;
  // An escaped character takes two bytes of the text.
  auto over = calls.run(table, "take_text", Json{{"text", std::string(fits - 1, 'a') + "\n"}});
  EXPECT_EQ(over.text, kArgumentsTooLargeText);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(bodies, 1);
}

TEST(CallLimits, DocumentListsOverTheCapAreRefusedBeforeAnyWork) {
  TempDir home;
  ScopedHome scoped(home.path());
  Calls calls;
  const std::string too_many = "invalid length 10001, expected at most 10000 items";
  auto created = calls.run(command_table(), "create_session", Json{{"course", "Bio"}, {"documentPaths", paths(10001)}});
  EXPECT_EQ(created.text, "invalid args `documentPaths` for command `create_session`: " + too_many);
  EXPECT_FALSE(std::filesystem::exists(home / "Tessaverdin" / "Bio"));
  // Without an open session the list is still judged first.
  auto added = calls.run(command_table(), "add_documents", Json{{"documentPaths", paths(10001)}});
  EXPECT_EQ(added.text, "invalid args `documentPaths` for command `add_documents`: " + too_many);
  auto at_cap = calls.run(command_table(), "add_documents", Json{{"documentPaths", paths(10000)}});
  EXPECT_EQ(at_cap.text.find("invalid args"), std::string::npos) << at_cap.text;
}

TEST(CallLimits, DriverDropsAnOverlongLineAndAnswersTheNext) {
  TempDir home;
  std::string input = R"({"id":1,"cmd":"append_event","args":{"event":")" + std::string(kMaxCallBytes, 'x') +
                      "\"}}\n"
                      R"({"id":2,"cmd":"get_transcription_settings"})"
                      "\n";
  auto r = run_child({kInvokeDriver}, {.input = input, .env = {{"HOME", home.path().string()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(split_lines(r.out), (std::vector<std::string>{R"({"err":"command arguments larger than 16 MiB","id":null})",
                                                          R"({"id":2,"ok":{"provider":"whisper"}})"}));
}

// Parsed, a call of empty objects took about 70 times its size; the count of values is capped
// beside the bytes, with the same kind of refusal, before the body runs.
TEST(CallLimits, ArgumentsWithTooManyValuesNeverReachTheBody) {
  Calls calls;
  int bodies = 0;
  CommandTable table;
  table.add({"take_any", RunMode::Serial, {}, "null", [&](Call&) {
               ++bodies;
               return OrderedJson(nullptr);
             }});
  // {"items": [...]}: the object, the key and the array around the items.
  auto args = [](std::size_t values) {
    Json items = Json::array();
    for (std::size_t k = 3; k < values; ++k) items.push_back(Json::object());
    return Json{{"items", std::move(items)}};
  };
  EXPECT_TRUE(calls.run(table, "take_any", args(kMaxArgumentValues)).ok);
  auto over = calls.run(table, "take_any", args(kMaxArgumentValues + 1));
  EXPECT_EQ(over.text, kArgumentsTooManyValuesText);
  EXPECT_FALSE(over.ok);
  EXPECT_EQ(bodies, 1);
}

// The driver refuses such a line before parsing it, and answers the next; calls that are large
// for their bytes (one long text, the longest document list) still pass.
TEST(CallLimits, DriverRefusesALineWithTooManyValuesAndPassesLargeCalls) {
  TempDir home;
  std::string empties;
  for (std::size_t k = 0; k <= kMaxCallValues; ++k) empties += k == 0 ? "{}" : ",{}";
  Json many_paths = Json::object();
  many_paths["documentPaths"] = paths(kMaxDocumentPaths);
  std::string input = R"({"id":1,"cmd":"get_transcription_settings","args":{"x":[)" + empties + "]}}\n" +
                      R"({"id":2,"cmd":"get_transcription_settings","args":{"x":")" +
                      std::string(kMaxArgumentBytes - 64, 'x') + "\"}}\n" + R"({"id":3,"cmd":"add_documents","args":)" +
                      to_compact(many_paths) + "}\n";
  auto r = run_child({kInvokeDriver}, {.input = input, .env = {{"HOME", home.path().string()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(split_lines(r.out), (std::vector<std::string>{
                                    R"({"err":"command arguments with more than 65536 values","id":null})",
                                    R"({"id":2,"ok":{"provider":"whisper"}})",
                                    R"({"err":"no active session","id":3})",
                                }));
}
