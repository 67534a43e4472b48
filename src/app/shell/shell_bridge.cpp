/*
 * Routes one call from the page. A "plugin:" command needs a grant from authorize_plugin_call,
 * then passes the updater key check, and then goes to the plug-in router. Any other command must
 * pass check_program_call and come from the main window before it goes to the command runner. Each
 * refusal replies false and returns at once.
 */
#include "app/shell/shell_bridge.hpp"

#include <fmt/format.h>

#include "app/shell/shell.hpp"
#include "context/permission_table.hpp"

namespace tessaverdin::app {

namespace {

constexpr std::string_view kPluginPrefix = "plugin:";
// The prefix ends in "|", so only the updater plug-in's own commands match; a name like
// "plugin:updater2|x" does not.
constexpr std::string_view kUpdaterPrefix = "plugin:updater|";

}  // namespace

void route_call(BridgeCall call, CommandRunner& runner, plugins::PluginRouter& plugins, const context::AppContext& ctx,
                BridgeReply reply) {
  if (call.cmd.compare(0, kPluginPrefix.size(), kPluginPrefix) == 0) {
    auto decision = context::authorize_plugin_call(ctx.permission_table, call.cmd, call.window_label,
                                                   call.webview_label, call.local);
    if (decision.refusal) {
      reply(false, *decision.refusal);
      return;
    }
    if (call.cmd.compare(0, kUpdaterPrefix.size(), kUpdaterPrefix) == 0 && !context::updater_has_key(ctx)) {
      reply(false, "updates are turned off in this build: it carries no update signing key");
      return;
    }
    // The reply is passed here without being moved, so it can still answer below when route
    // returns false because no layer has the command.
    if (plugins.route(call.cmd, std::move(call.args), std::move(decision.access), call.window_label, reply)) return;
    reply(false, context::plugin_unavailable_text(call.cmd));
    return;
  }
  // The program's own commands need no grant, but only the embedded front end may call them.
  if (auto refusal = context::check_program_call(ctx.permission_table, call.cmd, call.window_label, call.webview_label,
                                                 call.local);
      refusal || call.window_label != context::kMainWindowLabel) {
    // A refusal text from the check wins; if the check passed but the window is not the main one,
    // the generic ACL text is used instead.
    reply(false, refusal ? *refusal : fmt::format("Command {} not allowed by ACL", call.cmd));
    return;
  }
  Invocation inv;
  inv.cmd = std::move(call.cmd);
  inv.args = std::move(call.args);
  // The reply moves into the completion callback, which answers with the result's ok flag and
  // text.
  runner.submit(std::move(inv), [reply = std::move(reply)](const CommandResult& r) { reply(r.ok, r.text); });
}

}  // namespace tessaverdin::app
