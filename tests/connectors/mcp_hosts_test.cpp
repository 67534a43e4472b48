// AI-host detection and the connector entry in the hosts' files, against a fixture home.
#include "connectors/mcp_hosts.hpp"

#include <sys/stat.h>
#include <sys/types.h>

#include <gtest/gtest.h>

#include "common/error.hpp"
#include "platform/exe_path.hpp"
#include "support/error_of.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::connectors {
namespace {

namespace fs = std::filesystem;
using testing::error_of;
using testing::read_text;
using testing::write_text;

// Quotes and escapes a string as JSON text, so paths can be spliced into expected output; a quote
// inside a path comes out backslash-escaped.
std::string json_text(const std::string& s) { return Json(s).dump(); }

// Each test runs against an empty home in a temporary tree. Both XDG variables are given nullopt,
// so the host folders follow from HOME alone.
class HostsTest : public ::testing::Test {
 protected:
  // env_ uses tmp_ in its initializer, which needs tmp_ to be declared, and so constructed, first.
  HostsTest()
      : env_({{"HOME", (tmp_.path() / "home").string()},
              {"XDG_CONFIG_HOME", std::nullopt},
              {"XDG_DATA_HOME", std::nullopt}}) {
    fs::create_directories(home());
  }
  fs::path home() const { return tmp_.path() / "home"; }
  fs::path cursor_file() const { return home() / ".cursor" / "mcp.json"; }
  // Without XDG_CONFIG_HOME the file sits under home/.config; the next test shows the variable
  // moving it.
  fs::path claude_file() const { return home() / ".config" / "Claude" / "claude_desktop_config.json"; }
  // The path install is expected to write: the server binary beside the running executable, which
  // here is the test binary.
  static std::string server() { return (platform::running_exe_path().parent_path() / "tessaverdin-mcp").string(); }

  // The document install writes into a file that had nothing.
  static std::string fresh_document() {
    return "{\n  \"mcpServers\": {\n    \"tessaverdin\": {\n      \"args\": [],\n      \"command\": " +
           json_text(server()) + "\n    }\n  }\n}";
  }

  testing::TempDir tmp_;
  testing::ScopedEnv env_;
};

TEST_F(HostsTest, DetectionOnAMachineWithoutHosts) {
  // OrderedJson keeps keys in insertion order, so the dumped text below also fixes the order of
  // each host's fields.
  OrderedJson got = OrderedJson::array();
  for (const auto& h : detect_mcp_hosts()) got.push_back(to_json(h));
  std::string want =
      R"([{"id":"claude_desktop","name":"Claude Desktop","config_path":)" + json_text(claude_file().string()) +
      R"(,"installed":false,"connector_installed":false,"auto_install_supported":true,"setup_steps":[],"setup_command":null},)"
      R"({"id":"cursor","name":"Cursor","config_path":)" +
      json_text(cursor_file().string()) +
      R"(,"installed":false,"connector_installed":false,"auto_install_supported":true,"setup_steps":[],"setup_command":null},)"
      R"({"id":"chatgpt_desktop","name":"ChatGPT Desktop","config_path":null,"installed":false,"connector_installed":false,"auto_install_supported":false,"setup_steps":[],"setup_command":null}])";
  // Three hosts in fixed order. The third has a null config_path and auto_install_supported false.
  EXPECT_EQ(got.dump(), want);
  // Detection only looks; it must not create the folders it checks for.
  EXPECT_FALSE(fs::exists(home() / ".cursor"));
  EXPECT_FALSE(fs::exists(home() / ".config"));
}

TEST_F(HostsTest, FoldersFollowTheXdgVariables) {
  testing::ScopedEnv xdg(
      {{"XDG_CONFIG_HOME", (tmp_.path() / "cfg").string()}, {"XDG_DATA_HOME", (tmp_.path() / "data").string()}});
  EXPECT_EQ(host_config_file("claude_desktop"), tmp_.path() / "cfg" / "Claude" / "claude_desktop_config.json");
  // This host's folder follows XDG_DATA_HOME, under the Programs folder.
  EXPECT_EQ(host_config_dir("chatgpt_desktop"), tmp_.path() / "data" / "Programs" / "ChatGPT");
  // Cursor keeps its own folder under home whatever the XDG variables say.
  EXPECT_EQ(host_config_file("cursor"), cursor_file());
  // A host can have a folder without a config file. Unknown and unsupported ids give nullopt for
  // both the file and the folder.
  EXPECT_EQ(host_config_file("chatgpt_desktop"), std::nullopt);
  EXPECT_EQ(host_config_dir("perplexity"), std::nullopt);
  EXPECT_EQ(host_config_dir("nope"), std::nullopt);

  // The folder alone makes detection report the host as installed. connector_installed stays false
  // because no file holds our entry.
  fs::create_directories(tmp_.path() / "data" / "Programs" / "ChatGPT");
  auto hosts = detect_mcp_hosts();
  EXPECT_TRUE(hosts[2].installed);
  EXPECT_FALSE(hosts[2].connector_installed);
}

TEST_F(HostsTest, InstallIntoMissingFileCreatesItsFolderAndOnlyOurEntry) {
  // Install returns the path of the file it wrote, and creates the missing folders along the way.
  EXPECT_EQ(install_mcp_connector("cursor"), cursor_file().string());
  EXPECT_EQ(read_text(cursor_file()), fresh_document());
  EXPECT_EQ(install_mcp_connector("claude_desktop"), claude_file().string());
  EXPECT_EQ(read_text(claude_file()), fresh_document());

  auto hosts = detect_mcp_hosts();
  EXPECT_TRUE(hosts[0].installed && hosts[0].connector_installed);
  EXPECT_TRUE(hosts[1].installed && hosts[1].connector_installed);

  // Twice gives the same file.
  install_mcp_connector("cursor");
  EXPECT_EQ(read_text(cursor_file()), fresh_document());
}

// Install replaces an old entry of ours and keeps every other key and server. It writes all
// objects with sorted keys at every depth, so env's B,A becomes A,B, while array order and the
// non-ASCII string are kept as they are.
TEST_F(HostsTest, InstallKeepsOtherServersAndKeysAndSortsThem) {
  write_text(
      cursor_file(),
      R"({"zeta": 1, "mcpServers": {"other": {"command": "/bin/other", "args": ["-x"], "env": {"B": "2", "A": "1"}},)"
      R"( "tessaverdin": {"command": "/old/place"}}, "alpha": [true, null, 1.5, "é"]})");
  install_mcp_connector("cursor");
  std::string want =
      "{\n  \"alpha\": [\n    true,\n    null,\n    1.5,\n    \"é\"\n  ],\n"
      "  \"mcpServers\": {\n"
      "    \"other\": {\n      \"args\": [\n        \"-x\"\n      ],\n      \"command\": \"/bin/other\",\n"
      "      \"env\": {\n        \"A\": \"1\",\n        \"B\": \"2\"\n      }\n    },\n"
      "    \"tessaverdin\": {\n      \"args\": [],\n      \"command\": " +
      json_text(server()) + "\n    }\n  },\n  \"zeta\": 1\n}";
  EXPECT_EQ(read_text(cursor_file()), want);

  // Uninstall removes only our entry.
  uninstall_mcp_connector("cursor");
  std::string after =
      "{\n  \"alpha\": [\n    true,\n    null,\n    1.5,\n    \"é\"\n  ],\n"
      "  \"mcpServers\": {\n"
      "    \"other\": {\n      \"args\": [\n        \"-x\"\n      ],\n      \"command\": \"/bin/other\",\n"
      "      \"env\": {\n        \"A\": \"1\",\n        \"B\": \"2\"\n      }\n    }\n  },\n"
      "  \"zeta\": 1\n}";
  EXPECT_EQ(read_text(cursor_file()), after);
  // Index 1 is the host whose file this test edits.
  EXPECT_FALSE(detect_mcp_hosts()[1].connector_installed);
}

TEST_F(HostsTest, BlankFileCountsAsEmptyDocument) {
  // A file of whitespace only is treated like one with no keys, and gives the same text as a
  // missing file.
  write_text(cursor_file(), " \n\t\r\n");
  install_mcp_connector("cursor");
  EXPECT_EQ(read_text(cursor_file()), fresh_document());
}

TEST_F(HostsTest, RewriteKeepsPermissionBitsAndLinks) {
  write_text(cursor_file(), "{}");
  // The mode is set to 0600 before install, so the test can see that the rewrite keeps it rather
  // than using a default mode.
  ASSERT_EQ(::chmod(cursor_file().c_str(), 0600), 0);
  install_mcp_connector("cursor");
  struct stat st {};
  ASSERT_EQ(::stat(cursor_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0600u);

  fs::path dotfiles = tmp_.path() / "dotfiles" / "claude.json";
  write_text(dotfiles, R"({"mcpServers": {}})");
  fs::create_directories(claude_file().parent_path());
  // A symlink at the config path: install writes through it to the target and leaves the link in
  // place.
  fs::create_symlink(dotfiles, claude_file());
  install_mcp_connector("claude_desktop");
  EXPECT_TRUE(fs::is_symlink(claude_file()));
  EXPECT_EQ(read_text(dotfiles), fresh_document());
}

// Each damaged file must be refused by both install and uninstall, with the file left byte for
// byte as written, and detection must report no connector.
TEST_F(HostsTest, CorruptFilesAreRefusedAndLeftByteIdentical) {
  const std::string p = cursor_file().string();
  struct Case {
    std::string bytes;
    std::string install_error;
    std::string uninstall_error;  // "(no error)": uninstall returns without touching the file
  };
  const Case cases[] = {
      {"{", "invalid JSON in " + p + ": EOF while parsing an object at line 1 column 1",
       "invalid JSON in " + p + ": EOF while parsing an object at line 1 column 1"},
      {"// comment\n{}", "", ""},
      {"\xEF\xBB\xBF{}", "", ""},
      {"{\"mcpServers\": {\"a\": \"\xFF\"}}", "", ""},
      {"{} {}", "", ""},
      {"[]", "top-level value is not an object", "(no error)"},
      {"\"text\"", "top-level value is not an object", "(no error)"},
      {"null", "top-level value is not an object", "(no error)"},
      {R"({"mcpServers": [{"tessaverdin": {}}]})", "mcpServers is not an object", "(no error)"},
      {R"({"mcpServers": "tessaverdin"})", "mcpServers is not an object", "(no error)"},
      {R"({"mcpServers": null})", "mcpServers is not an object", "(no error)"},
  };
  for (const auto& c : cases) {
    write_text(cursor_file(), c.bytes);
    std::string install = error_of([] { install_mcp_connector("cursor"); });
    if (c.install_error.empty()) {
      // rfind with start 0 returns 0 only when the text begins with the prefix, so this is a
      // starts-with test.
      EXPECT_EQ(install.rfind("invalid JSON in " + p + ": ", 0), 0u) << c.bytes << " -> " << install;
    } else {
      EXPECT_EQ(install, c.install_error) << c.bytes;
    }
    EXPECT_EQ(read_text(cursor_file()), c.bytes) << "install changed " << c.bytes;
    std::string uninstall = error_of([] { uninstall_mcp_connector("cursor"); });
    if (c.uninstall_error.empty()) {
      EXPECT_EQ(uninstall.rfind("invalid JSON in " + p + ": ", 0), 0u) << c.bytes << " -> " << uninstall;
    } else {
      EXPECT_EQ(uninstall, c.uninstall_error) << c.bytes;
    }
    EXPECT_EQ(read_text(cursor_file()), c.bytes) << "uninstall changed " << c.bytes;
    // Detection does not throw on the damaged file; it only reports no connector.
    EXPECT_FALSE(detect_mcp_hosts()[1].connector_installed) << c.bytes;
  }
}

TEST_F(HostsTest, OnlyAMissingFileCountsAsNoFile) {
  // A folder where the file should be.
  fs::create_directories(cursor_file());
  // Only a missing file counts as empty. A directory at the path makes both commands fail with the
  // system error text, and the directory is left empty.
  EXPECT_EQ(error_of([] { install_mcp_connector("cursor"); }), "Is a directory (os error 21)");
  EXPECT_EQ(error_of([] { uninstall_mcp_connector("cursor"); }), "Is a directory (os error 21)");
  EXPECT_TRUE(fs::is_directory(cursor_file()));
  EXPECT_TRUE(fs::is_empty(cursor_file()));
  fs::remove(cursor_file());

  // A FIFO is neither read (which would block) nor replaced.
  ASSERT_EQ(::mkfifo(cursor_file().c_str(), 0644), 0);
  EXPECT_EQ(error_of([] { install_mcp_connector("cursor"); }), "Invalid argument (os error 22)");
  EXPECT_EQ(error_of([] { uninstall_mcp_connector("cursor"); }), "Invalid argument (os error 22)");
  EXPECT_FALSE(detect_mcp_hosts()[1].connector_installed);
  EXPECT_TRUE(fs::is_fifo(cursor_file()));
  fs::remove(cursor_file());
  fs::remove(cursor_file().parent_path());

  // A file where the folder should be: nothing is written.
  write_text(home() / ".cursor", "not a folder");
  // The exact install error is not fixed, only that it carries a system error code; uninstall
  // reports the not-a-directory error.
  EXPECT_NE(error_of([] { install_mcp_connector("cursor"); }).find("(os error "), std::string::npos);
  EXPECT_EQ(error_of([] { uninstall_mcp_connector("cursor"); }), "Not a directory (os error 20)");
  EXPECT_EQ(read_text(home() / ".cursor"), "not a folder");
  // Something at the host's folder path, even a plain file, is enough for detection to call the
  // host installed.
  EXPECT_TRUE(detect_mcp_hosts()[1].installed);
  EXPECT_FALSE(detect_mcp_hosts()[1].connector_installed);
}

TEST_F(HostsTest, UninstallWhenNothingIsInstalled) {
  // Uninstall with no file creates neither a file nor a folder.
  uninstall_mcp_connector("cursor");
  uninstall_mcp_connector("claude_desktop");
  EXPECT_FALSE(fs::exists(home() / ".cursor"));
  EXPECT_FALSE(fs::exists(home() / ".config"));

  // A file without our entry comes back in the pretty, sorted form.
  write_text(cursor_file(), R"({"b":1,"a":{"y":2,"x":1}})");
  uninstall_mcp_connector("cursor");
  EXPECT_EQ(read_text(cursor_file()), "{\n  \"a\": {\n    \"x\": 1,\n    \"y\": 2\n  },\n  \"b\": 1\n}");
}

TEST_F(HostsTest, HostsWithoutWritableFile) {
  // Unknown ids, the empty id and an id that differs only in case all get the same refusal naming
  // (unknown), so id matching is exact.
  for (const auto& [id, name] : std::vector<std::pair<std::string, std::string>>{{"chatgpt_desktop", "ChatGPT Desktop"},
                                                                                 {"perplexity", "Perplexity"},
                                                                                 {"nope", "(unknown)"},
                                                                                 {"", "(unknown)"},
                                                                                 {"Cursor", "(unknown)"}}) {
    EXPECT_EQ(error_of([&] { install_mcp_connector(id); }),
              name + " doesn't expose a writable MCP config; see docs for manual setup.");
    // Uninstall for these ids does nothing and throws nothing; error_of returns (no error) when
    // the call succeeds.
    EXPECT_EQ(error_of([&] { uninstall_mcp_connector(id); }), "(no error)");
  }
  // No id in the list wrote anything into home.
  EXPECT_TRUE(fs::is_empty(home()));
}

}  // namespace
}  // namespace tessaverdin::connectors
