// Routing of the page's calls. A call from anywhere but the embedded front end is refused, the
// program's own commands included. Plug-in commands ("plugin:<name>|<command>") pass the
// permission check and then reach their layer through the plug-in router (a granted command
// that no layer of this build has is refused as not available); everything else goes to the
// command runner.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/commands/command_runner.hpp"
#include "app/shell/plugins/router.hpp"
#include "common/json.hpp"
#include "context/app_context.hpp"

namespace tessaverdin::app {

struct BridgeCall {
  std::string cmd;
  Json args;
  std::string window_label;
  std::string webview_label;
  bool local = false;
};

using BridgeReply = std::function<void(bool ok, std::string text)>;

void route_call(BridgeCall call, CommandRunner& runner, plugins::PluginRouter& plugins, const context::AppContext& ctx,
                BridgeReply reply);

}  // namespace tessaverdin::app
