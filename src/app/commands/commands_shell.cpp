// The desktop commands: reveal in the file manager, the allow-listed outside pages, and the
// AI-host connectors.
#include "app/commands/command.hpp"
#include "connectors/mcp_hosts.hpp"
#include "connectors/reveal.hpp"
#include "platform/shell/gio_launcher.hpp"

namespace tessaverdin::app {

namespace {

// A function-local static is initialised once, on first use, so every command below shares this
// one launcher for the whole process.
platform::ShellLauncher& desktop() {
  static platform::GioShellLauncher launcher;
  return launcher;
}

}  // namespace

void add_shell_commands(CommandTable& t) {
  // The path is handed with the launcher to the connectors code, which decides what is opened; the
  // command itself only answers null.
  t.add({"reveal_in_folder", RunMode::Serial, {required("path", ArgType::Text)}, "null", [](Call& c) {
           connectors::reveal_in_folder(c.text("path"), desktop());
           return OrderedJson(nullptr);
         }});
  // The URL goes to the connectors code together with the same launcher; any check of the address
  // happens there, not here.
  t.add({"open_external_url", RunMode::Serial, {required("url", ArgType::Text)}, "null", [](Call& c) {
           connectors::open_external_url(c.text("url"), desktop());
           return OrderedJson(nullptr);
         }});
  // Each detected host is written with the same to_json the contract samples use, keeping
  // detection order.
  t.add({"detect_mcp_hosts", RunMode::Serial, {}, "McpHost[]", [](Call&) {
           OrderedJson list = OrderedJson::array();
           for (const auto& h : connectors::detect_mcp_hosts()) list.push_back(connectors::to_json(h));
           return list;
         }});
  // Answers with the string install_mcp_connector returns; uninstall, by contrast, answers null.
  t.add({"install_mcp_connector", RunMode::Serial, {required("hostId", ArgType::Text)}, "string", [](Call& c) {
           return OrderedJson(connectors::install_mcp_connector(c.text("hostId")));
         }});
  t.add({"uninstall_mcp_connector", RunMode::Serial, {required("hostId", ArgType::Text)}, "null", [](Call& c) {
           connectors::uninstall_mcp_connector(c.text("hostId"));
           return OrderedJson(nullptr);
         }});
}

}  // namespace tessaverdin::app
