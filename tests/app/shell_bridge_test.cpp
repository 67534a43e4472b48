// Routing of the page's calls, and the deep links taken from a second launch's arguments.
#include <future>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/command_runner.hpp"
#include "app/plugin_fixture.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/shell_bridge.hpp"
#include "context/app_context.hpp"

using namespace tessaverdin;
using namespace tessaverdin::app;

namespace {

// Replaces the fixture's call with one that also sets where the call comes from.
class Routing : public tessaverdin::testing::PluginTest {
 protected:
  // Sends the command with empty arguments, using `window` for both window fields of BridgeCall,
  // and waits on the future until the callback answers; f.get() blocking also keeps `p`, captured
  // by reference, alive until the callback has run.
  tessaverdin::testing::PluginAnswer call(std::string cmd, bool local, std::string window = "main") {
    std::promise<tessaverdin::testing::PluginAnswer> p;
    auto f = p.get_future();
    route_call(BridgeCall{std::move(cmd), Json::object(), window, window, local}, runner(), router(), ctx,
               [&p](bool ok, std::string text) {
                 p.set_value({ok, std::move(text)});
               });
    return f.get();
  }
};

}  // namespace

// root_dir answers the compact JSON text of home/Tessaverdin; command names are case-sensitive, so
// "Root_dir" is not found.
TEST_F(Routing, ProgramCommandsFromTheEmbeddedFrontEndReachTheRunner) {
  auto a = call("root_dir", true);
  EXPECT_TRUE(a.ok);
  EXPECT_EQ(a.text, to_compact(Json((home_dir.path() / "Tessaverdin").string())));
  auto u = call("Root_dir", true);
  EXPECT_FALSE(u.ok);
  EXPECT_EQ(u.text, "Command Root_dir not found");
}

// A call from a remote page (`local` false) or from a window other than "main" is refused by the
// ACL before it reaches the runner.
TEST_F(Routing, CallsFromARemotePageOrAnotherWindowAreRefusedByTheAcl) {
  auto remote = call("root_dir", false);
  EXPECT_FALSE(remote.ok);
  EXPECT_EQ(remote.text, "Command root_dir not allowed by ACL");
  auto other = call("root_dir", true, "other");
  EXPECT_FALSE(other.ok);
  EXPECT_EQ(other.text, "Command root_dir not allowed by ACL");
  // The same refusal applies to plug-in commands from a remote page.
  auto plugin = call("plugin:fs|read_file", false);
  EXPECT_EQ(plugin.text, "Command plugin:fs|read_file not allowed by ACL");
}

// Each case fails before any layer runs: ungranted commands, a "core:" prefix and a remote caller
// get the ACL refusal, while granted commands of left-out plug-ins (http, menu) are answered as
// unavailable.
TEST_F(Routing, PluginCallsPassThePermissionTableBeforeTheirLayer) {
  struct Case {
    const char* cmd;
    bool local;
    std::string text;
  };
  const Case cases[] = {
      {"plugin:store|get", true, "Command plugin:store|get not allowed by ACL"},
      {"plugin:window|set_size", true, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:core:window|title", true, "Command plugin:core:window|title not allowed by ACL"},
      {"plugin:window|title", false, "Command plugin:window|title not allowed by ACL"},
      {"plugin:http|fetch", true, "plug-in command plugin:http|fetch is not available in this build"},
      {"plugin:menu|new", true, "plug-in command plugin:menu|new is not available in this build"},
  };
  for (const auto& c : cases) {
    auto a = call(c.cmd, c.local);
    EXPECT_FALSE(a.ok) << c.cmd;
    EXPECT_EQ(a.text, c.text) << c.cmd;
  }
}

// With an empty public key the updater answers its own refusal; with any non-empty key it still
// falls through to "not available in this build".
TEST_F(Routing, UpdaterRefusesToRunWithoutASigningKey) {
  ctx.config.plugins["updater"]["pubkey"] = "";
  EXPECT_EQ(call("plugin:updater|check", true).text,
            "updates are turned off in this build: it carries no update signing key");
  ctx.config.plugins["updater"]["pubkey"] = "a2V5";
  EXPECT_EQ(call("plugin:updater|check", true).text,
            "plug-in command plugin:updater|check is not available in this build");
}

// Only arguments starting with the scheme followed by "://" are kept, with the scheme matched
// without regard to case; "tessaverdin:argv0" and "tessaverdin:" lack the "//", and "tessaverdinx"
// is another scheme.
TEST(DeepLinks, OnlyArgumentsOfTheProgramsSchemeAreLinks) {
  std::vector<std::string> argv = {"tessaverdin:argv0",       "tessaverdin://open/a", "--flag",
                                   "TessaVerdin://Case",      "tessaverdin",          "tessaverdinx://no",
                                   "https://example.invalid", "tessaverdin:"};
  EXPECT_EQ(deep_links(argv), (std::vector<std::string>{"tessaverdin://open/a", "TessaVerdin://Case"}));
  EXPECT_TRUE(deep_links({"/usr/bin/tessaverdin"}).empty());
}

// The order is checked exactly, not just the set of names.
TEST(Plugins, ElevenAreRegisteredWithSingleInstanceFirst) {
  const auto& p = registered_plugins();
  std::vector<std::string> names;
  for (const auto& r : p) names.push_back(r.name);
  EXPECT_EQ(names, (std::vector<std::string>{"single-instance", "deep-link", "opener", "updater", "process", "fs",
                                             "dialog", "global-shortcut", "http", "store", "clerk"}));
}
