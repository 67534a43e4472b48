// Which granted plug-in commands have a layer: every granted command of a built plug-in does,
// the plug-ins left out of this build have none (and keep answering that), and no layer answers
// a key the permission table does not grant.
#include <set>

#include "app/plugin_fixture.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;

namespace {

class PluginRouting : public PluginTest {};

const std::set<std::string> kLeftOut = {"clerk", "http", "image", "menu", "resources", "tray", "updater", "webview"};

std::string plugin_of(const std::string& key) { return key.substr(7, key.find('|') - 7); }

}  // namespace

TEST_F(PluginRouting, EveryGrantedCommandOfABuiltPluginHasALayerAndTheLeftOutOnesNone) {
  std::set<std::string> built;
  for (const auto& [key, grants] : ctx.permission_table.allowed_commands) {
    bool has_layer = router().table().find(key) != nullptr;
    if (kLeftOut.count(plugin_of(key)) != 0) {
      EXPECT_FALSE(has_layer) << key;
    } else {
      EXPECT_TRUE(has_layer) << key;
      built.insert(plugin_of(key));
    }
  }
  EXPECT_EQ(built, (std::set<std::string>{"app", "deep-link", "dialog", "event", "fs", "global-shortcut", "opener",
                                          "path", "process", "window"}));
  for (const auto& key : router().table().keys()) {
    EXPECT_TRUE(ctx.permission_table.allowed_commands.count(key) != 0) << key << " has a layer but no grant";
  }
}

TEST_F(PluginRouting, LeftOutPluginsAnswerNotAvailableAndUngrantedCommandsStayRefused) {
  EXPECT_EQ(refusal("plugin:tray|new"), "plug-in command plugin:tray|new is not available in this build");
  EXPECT_EQ(refusal("plugin:webview|webview_size"),
            "plug-in command plugin:webview|webview_size is not available in this build");
  // Built plug-ins keep their ungranted commands refused by the table, before any layer runs.
  EXPECT_EQ(refusal("plugin:fs|remove", Json{{"path", (root / "x").string()}}),
            "Command plugin:fs|remove not allowed by ACL");
  EXPECT_EQ(refusal("plugin:opener|open_path"), "Command plugin:opener|open_path not allowed by ACL");
  EXPECT_EQ(refusal("plugin:window|set_size"), "Command plugin:window|set_size not allowed by ACL");
  // The two scope identifiers that the table lists among the fs commands name no command.
  EXPECT_EQ(refusal("plugin:fs|scope-app-index"), "Command plugin:fs|scope-app-index not found");
}
