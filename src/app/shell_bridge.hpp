// Routing of the page's calls. A call from anywhere but the embedded front end is refused, the
// program's own commands included. Plug-in commands ("plugin:<name>|<command>") pass the
// permission check and then reach the plug-in layer; everything else goes to the command runner.
#pragma once

#include <functional>
#include <optional>
#include <string>
#include <string_view>

#include "app/command_runner.hpp"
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

void route_call(BridgeCall call, CommandRunner& runner, const context::AppContext& ctx, BridgeReply reply);

}  // namespace tessaverdin::app
