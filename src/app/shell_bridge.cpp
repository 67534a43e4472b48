#include "app/shell_bridge.hpp"

#include <fmt/format.h>

#include "app/shell.hpp"

namespace tessaverdin::app {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";

std::string acl_refusal(std::string_view cmd) { return fmt::format("Command {} not allowed by ACL", cmd); }

}  // namespace

// ---- Permission check: stand-in until the permission table lands; refuses every plug-in call.
std::optional<std::string> plugin_call_refusal(std::string_view cmd, std::string_view /*window_label*/,
                                               std::string_view /*webview_label*/, bool /*local*/) {
  return acl_refusal(cmd);
}
// ---- end of stand-in

std::string plugin_unavailable_text(std::string_view cmd) {
  return fmt::format("plug-in command {} is not available in this version of Tessaverdin", cmd);
}

void route_call(BridgeCall call, CommandRunner& runner, const context::AppContext& ctx, BridgeReply reply) {
  if (call.cmd.compare(0, kPluginPrefix.size(), kPluginPrefix) == 0) {
    if (auto refusal = plugin_call_refusal(call.cmd, call.window_label, call.webview_label, call.local)) {
      reply(false, *refusal);
      return;
    }
    if (call.cmd.compare(0, 16, "plugin:updater|") == 0 && !context::updater_has_key(ctx)) {
      reply(false, "updates are turned off in this build: it carries no update signing key");
      return;
    }
    reply(false, plugin_unavailable_text(call.cmd));
    return;
  }
  // The program's own commands need no grant, but only the embedded front end may call them.
  if (!call.local || call.window_label != "main") {
    reply(false, acl_refusal(call.cmd));
    return;
  }
  Invocation inv;
  inv.cmd = std::move(call.cmd);
  inv.args = std::move(call.args);
  runner.submit(std::move(inv), [reply = std::move(reply)](const CommandResult& r) { reply(r.ok, r.text); });
}

}  // namespace tessaverdin::app
