// Routing of the page's calls, and the deep links taken from a second launch's arguments.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/command_runner.hpp"
#include "app/shell.hpp"
#include "app/shell_bridge.hpp"
#include "context/app_context.hpp"
#include "support/temp_dir.hpp"

using namespace tessaverdin;
using namespace tessaverdin::app;

namespace {

// C++ allows no zero-length array, so one entry is declared, while the span below takes zero of
// it.
const context::AssetEntry kNoEntries[1] = {{"/index.html", nullptr, 0}};
// An asset table holding no assets, enough to build the context.
const context::AssetTable kTable(std::span<const context::AssetEntry>(kNoEntries, 0), {}, {});

struct Answer {
  bool ok;
  std::string text;
};

// Builds its own context and runner rather than using a plug-in fixture.
class Routing : public ::testing::Test {
 protected:
  // Sends the command with empty arguments from `window`, local or not, and blocks on the future
  // until the callback has set the answer, which keeps `p` alive while the callback uses it.
  Answer call(std::string cmd, bool local, std::string window = "main") {
    std::promise<Answer> p;
    auto f = p.get_future();
    route_call(BridgeCall{std::move(cmd), Json::object(), window, window, local}, runner(), ctx,
               [&p](bool ok, std::string text) { p.set_value({ok, std::move(text)}); });
    return f.get();
  }
  // Declared before `home` so that, by member order, the temporary folder exists when ScopedHome
  // is given its path.
  tessaverdin::testing::TempDir home_dir;
  tessaverdin::testing::ScopedHome home{home_dir.path()};
  // The runner's thread lives as long as the process, and so must the runner.
  static CommandRunner& runner() {
    // Function-local statics are built once on the first call; the runner holds references to
    // state, waiters and events, so these are declared before it and live as long.
    static store::AppState state;
    static store::TokenWaiters waiters;
    static NullEventSink events;
    static CommandRunner r{command_table(), CommandContext{state, waiters, events}};
    return r;
  }
  // Built from the asset table that holds no assets.
  context::AppContext ctx = context::generated_context(kTable);
};

}  // namespace

// root_dir answers the JSON of home/Tessaverdin as compact text, while a name differing only in
// case is not found.
TEST_F(Routing, ProgramCommandsFromTheEmbeddedFrontEndReachTheRunner) {
  Answer a = call("root_dir", true);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, to_compact(Json((home_dir.path() / "Tessaverdin").string())));
  Answer u = call("Root_dir", true);
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.text, "Command Root_dir not found");
}

// A remote page or a window other than "main" gets the ACL refusal, whether the command is the
// program's own or a plug-in's.
TEST_F(Routing, CallsFromARemotePageOrAnotherWindowAreRefusedByTheAcl) {
  Answer remote = call("root_dir", false);
  EXPECT_FALSE(remote.ok);
  EXPECT_EQ(remote.text, "Command root_dir not allowed by ACL");
  Answer other = call("root_dir", true, "other");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.text, "Command root_dir not allowed by ACL");
  Answer plugin = call("plugin:fs|read_file", false);
  EXPECT_EQ(plugin.text, "Command plugin:fs|read_file not allowed by ACL");
}

// Checks only that "not found" does not appear in the text, so either the ACL or a plug-in layer
// may answer.
TEST_F(Routing, PluginCallsNeverReachTheCommandTable) {
  // A plug-in call is answered by the permission check or the plug-in layer, never with the
  // command table's "not found".
  for (const char* cmd : {"plugin:store|get", "plugin:window|title", "plugin:core:window|title"}) {
    Answer a = call(cmd, true);
    EXPECT_FALSE(a.ok) << cmd;
    EXPECT_EQ(a.text.find("not found"), std::string::npos) << cmd;
  }
}

TEST(DeepLinks, OnlyArgumentsOfTheProgramsSchemeAreLinks) {
  std::vector<std::string> argv = {"tessaverdin:argv0",       "tessaverdin://open/a", "--flag",
                                   "TessaVerdin://Case",      "tessaverdin",          "tessaverdinx://no",
                                   "https://example.invalid", "tessaverdin:"};
  EXPECT_EQ(deep_links(argv), (std::vector<std::string>{"tessaverdin://open/a", "TessaVerdin://Case"}));
  EXPECT_TRUE(deep_links({"/usr/bin/tessaverdin"}).empty());
}

// Exactly eleven names, in this order, with single-instance at the front.
TEST(Plugins, ElevenAreRegisteredWithSingleInstanceFirst) {
  const auto& p = registered_plugins();
  std::vector<std::string> names;
  for (const auto& r : p) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "opener", "updater", "process", "fs",
                                             "dialog", "global-shortcut", "http", "store", "clerk"}));
}
