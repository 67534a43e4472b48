// The five shell commands end to end, through tessaverdin-invoke, against a fixture home: XDG
// folders in a temporary tree, a fake default handler, and a private bus with or without a fake
// file manager. No real browser or file manager can be reached.
#include <gtest/gtest.h>

#include "common/json.hpp"
#include "connectors/fake_desktop.hpp"
#include "support/child_process.hpp"
#include "support/invoke_driver.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::connectors {
namespace {

namespace fs = std::filesystem;
using namespace std::chrono_literals;

// Each test gets its own temporary tree. handler_ is built from tmp_ in the initializer list,
// which works only because tmp_ is declared before handler_ and so is constructed first.
class InvokeShellTest : public ::testing::Test {
 protected:
  InvokeShellTest() : handler_(testing::install_fake_default_handler(tmp_ / "desktop")) {
    // HOME for the child points here, so this folder must exist before any command runs; the data
    // root and the host files are placed beneath it.
    fs::create_directories(home());
  }
  fs::path home() const { return tmp_.path() / "home"; }

  // Runs the lines and returns the answers by id.
  std::map<int, Json> run(const std::vector<std::string>& lines, const std::string& bus_address) {
    // Each request goes on its own line of the driver's standard input, so three calls make one
    // input of three newline-ended lines.
    std::string input;
    for (const auto& l : lines) input += l + "\n";
    // The child sees only the fixture's HOME and XDG folders, the bus address the test chose, and
    // nullopt for both display variables, so the default handler it finds is the fake one
    // installed in the constructor.
    auto r = testing::run_child({testing::kInvokeDriver}, {.input = input,
                                                           .env = {{"HOME", home().string()},
                                                                   {"XDG_CONFIG_HOME", handler_.xdg_config_home},
                                                                   {"XDG_DATA_HOME", handler_.xdg_data_home},
                                                                   {"XDG_DATA_DIRS", handler_.xdg_data_dirs},
                                                                   {"DBUS_SESSION_BUS_ADDRESS", bus_address},
                                                                   {"DISPLAY", std::nullopt},
                                                                   {"WAYLAND_DISPLAY", std::nullopt}}});
    // A nonzero exit is recorded as a failure, with the child's error output, but the answers that
    // did come out are still parsed and returned.
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::map<int, Json> out;
    std::istringstream in(r.out);
    std::string line;
    // Answers are keyed by their id, so a test does not depend on the order they were written in.
    // A line with no id is skipped, and a repeated id keeps the last answer.
    while (std::getline(in, line)) {
      Json j = parse_json(line);
      if (j.contains("id")) out[j["id"].get<int>()] = j;
    }
    return out;
  }

  testing::TempDir tmp_;
  testing::FakeHandlerEnv handler_;
};

// Builds one request: a compact JSON object with id, cmd and args, which run() then ends with a
// newline.
std::string call(int id, const std::string& cmd, const Json& args) {
  return to_compact(Json{{"id", id}, {"cmd", cmd}, {"args", args}});
}

// The bus address names a socket path that does not exist, so no file manager can answer; the
// connector commands only read and write files.
TEST_F(InvokeShellTest, ConnectorCommandsEditTheHostFiles) {
  fs::path cursor = home() / ".cursor" / "mcp.json";
  // This file sits under the fixture's XDG_CONFIG_HOME rather than home/.config, because run()
  // passes that variable to the child.
  fs::path claude = fs::path(handler_.xdg_config_home) / "Claude" / "claude_desktop_config.json";
  // An unrelated server entry that must survive both the install and the uninstall of ours.
  testing::write_text(claude, R"({"mcpServers":{"other":{"command":"x"}}})");
  auto a = run(
      {call(1, "install_mcp_connector", {{"hostId", "cursor"}}),
       call(2, "install_mcp_connector", {{"hostId", "claude_desktop"}}), call(3, "detect_mcp_hosts", Json::object()),
       call(4, "uninstall_mcp_connector", {{"hostId", "claude_desktop"}}),
       call(5, "install_mcp_connector", {{"hostId", "chatgpt_desktop"}}),
       call(6, "uninstall_mcp_connector", {{"hostId", "perplexity"}}),
       call(7, "install_mcp_connector", Json::object())},
      "unix:path=" + (tmp_.path() / "no-bus").string());
  // The command written into the host file is the server binary in the build tree, under src/app
  // of TV_BINARY_DIR.
  std::string server = std::string(TV_BINARY_DIR) + "/src/app/tessaverdin-mcp";
  EXPECT_EQ(a[1]["ok"], cursor.string());
  EXPECT_EQ(a[2]["ok"], claude.string());
  // The file is written with two-space indentation, sorted keys, an empty args list and no
  // trailing newline.
  EXPECT_EQ(testing::read_text(cursor),
            "{\n  \"mcpServers\": {\n    \"tessaverdin\": {\n      \"args\": [],\n"
            "      \"command\": " +
                Json(server).dump() + "\n    }\n  }\n}");
  // Detection reports three hosts in a fixed order. Index 2 has no folder in the fixture, so it is
  // reported as not installed.
  const Json& hosts = a[3]["ok"];
  ASSERT_EQ(hosts.size(), 3u);
  EXPECT_EQ(hosts[0]["connector_installed"], true);
  EXPECT_EQ(hosts[1]["connector_installed"], true);
  EXPECT_EQ(hosts[1]["installed"], true);
  EXPECT_EQ(hosts[2]["installed"], false);
  EXPECT_EQ(a[4]["ok"], nullptr);
  // Uninstall leaves only the other entry, rewritten in the same indented form.
  EXPECT_EQ(testing::read_text(claude),
            "{\n  \"mcpServers\": {\n    \"other\": {\n      \"command\": \"x\"\n    }\n  }\n}");
  EXPECT_EQ(a[5]["err"], "ChatGPT Desktop doesn't expose a writable MCP config; see docs for manual setup.");
  // Uninstalling from a host without a writable file is answered ok, not as an error.
  EXPECT_EQ(a[6]["ok"], nullptr);
  // A missing hostId is refused by argument checking, and the error names both the key and the
  // command.
  EXPECT_EQ(a[7]["err"],
            "invalid args `hostId` for command `install_mcp_connector`: "
            "command install_mcp_connector missing required key hostId");
}

// With a fake file manager on the private bus, reveal goes over the bus and the default handler is
// never started.
TEST_F(InvokeShellTest, RevealAsksTheFileManagerOnTheSessionBus) {
  testing::PrivateBus bus(tmp_.path());
  testing::FakeFileManager fm(bus.address());
  fs::path root = home() / "Tessaverdin";
  testing::write_text(root / "C" / "s" / "notes.pdf", "x");
  auto a = run({call(1, "reveal_in_folder", {{"path", (root / "C" / "s" / "notes.pdf").string()}}),
                call(2, "reveal_in_folder", {{"path", root.string()}}),
                call(3, "reveal_in_folder", {{"path", home().string()}})},
               bus.address());
  // Both reveals answer ok before the file manager's calls are checked, since the launcher does
  // not wait for a reply.
  EXPECT_EQ(a[1]["ok"], nullptr);
  EXPECT_EQ(a[2]["ok"], nullptr);
  // Home is the parent of the data root, so it lies outside it and no bus call is made; only two
  // calls arrive.
  EXPECT_EQ(a[3]["err"], "path is outside Tessaverdin root");
  // Waits up to ten seconds for the two calls, since they may reach the fake file manager after
  // the answers have come back.
  auto calls = fm.wait_for(2, 10s);
  ASSERT_EQ(calls.size(), 2u);
  EXPECT_EQ(calls[0].method, "ShowItems");
  EXPECT_EQ(calls[0].uris, std::vector<std::string>{"file://" + (root / "C" / "s" / "notes.pdf").string()});
  EXPECT_EQ(calls[1].method, "ShowFolders");
  EXPECT_EQ(calls[1].uris, std::vector<std::string>{"file://" + root.string()});
  // Nothing went to the default handler.
  EXPECT_FALSE(fs::exists(handler_.log));
}

// Here the bus address leads nowhere. Revealing a file falls back to opening its containing folder
// with the default handler, and allowed pages go to the same handler.
TEST_F(InvokeShellTest, WithoutFileManagerTheFolderOpensWithTheDefaultHandler) {
  fs::path root = home() / "Tessaverdin";
  testing::write_text(root / "C" / "s" / "notes.pdf", "x");
  // An allow-listed page. The same text with a query appended is refused, as call 3 shows.
  std::string page = "https://www.adobe.com/acrobat/online/sign-pdf.html";
  auto a = run({call(1, "reveal_in_folder", {{"path", (root / "C" / "s" / "notes.pdf").string()}}),
                call(2, "open_external_url", {{"url", page}}), call(3, "open_external_url", {{"url", page + "?x"}})},
               "unix:path=" + (tmp_.path() / "no-bus").string());
  EXPECT_EQ(a[1]["ok"], nullptr) << a[1];
  EXPECT_EQ(a[2]["ok"], nullptr) << a[2];
  EXPECT_EQ(a[3]["err"], "URL not in allow-list: " + page + "?x");
  // The two starts may finish in either order, so the log lines are sorted before comparing. The
  // folder path starts with / and so sorts before the https page.
  auto lines = testing::wait_for_lines(handler_.log, 2, 10s);
  std::sort(lines.begin(), lines.end());
  // GIO hands a local folder to a %u handler as its path.
  EXPECT_EQ(lines, (std::vector<std::string>{(root / "C" / "s").string(), page}));
}

}  // namespace
}  // namespace tessaverdin::connectors

namespace tessaverdin::connectors {
namespace {

// Checks that the entry install writes is enough to start the server the way a host would.
TEST_F(InvokeShellTest, WrittenEntryStartsTheServer) {
  auto a =
      run({call(1, "install_mcp_connector", {{"hostId", "cursor"}})}, "unix:path=" + (tmp_.path() / "no-bus").string());
  ASSERT_TRUE(a[1].contains("ok")) << a[1];
  Json entry = parse_json(testing::read_text(home() / ".cursor" / "mcp.json"))["mcpServers"]["tessaverdin"];
  std::string command = entry["command"].get<std::string>();
  // The written command must name an existing file, so the server binary has to be built before
  // this test runs.
  ASSERT_TRUE(fs::exists(command)) << command;

  // Started as a host starts it: the command with its (empty) argument list, one request line.
  std::vector<std::string> argv = {command};
  // Any args from the entry follow the command. After install the list is empty, so argv holds
  // only the command.
  for (const auto& arg : entry["args"]) argv.push_back(arg.get<std::string>());
  // One initialize request, with only HOME set, as the server's first line of input.
  auto r = testing::run_child(
      argv,
      {.input =
           R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2024-11-05","capabilities":{},"clientInfo":{"name":"test","version":"1"}}})"
           "\n",
       .env = {{"HOME", home().string()}}});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // Only the first output line is parsed; its id and protocol version must echo those of the
  // request.
  Json reply = parse_json(r.out.substr(0, r.out.find('\n')));
  EXPECT_EQ(reply["id"], 1);
  EXPECT_EQ(reply["result"]["protocolVersion"], "2024-11-05");
}

}  // namespace
}  // namespace tessaverdin::connectors
