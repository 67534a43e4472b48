// The permission table against the window and the asset protocol it serves, the run-time
// decision with its exact refusal text, and the scope matchers of the HTTP, opener and
// file-system layers.
#include "context/permission_table.hpp"

#include <gtest/gtest.h>

#include <map>
#include <string>

#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::context {

// Declared at namespace scope rather than inside the anonymous namespace, so it names a function
// with external linkage; FileScopeIsTheAssetProtocolScope hands its table to context_thread_main
// to read the asset protocol's allowed paths.
const AssetTable& fixture_asset_table();

namespace {

namespace fs = std::filesystem;

// The grants name windows by label: a label other than the one the program opens would refuse
// every call of the front end.
TEST(PermissionTable, GrantsNameTheWindowTheProgramOpens) {
  // The label is read from the window configuration, not written out, so renaming the window
  // without updating the grants makes every key below fail.
  const std::string label = main_window_config().label;
  for (const auto& [key, grants] : permission_table().allowed_commands) {
    for (const auto& g : grants) {
      // ASSERT, not EXPECT, because the next line reads windows[0]: a grant with no window would
      // otherwise be read out of range, and one naming two windows would pass on its first.
      ASSERT_EQ(g.windows.size(), 1u) << key;
      EXPECT_EQ(g.windows[0].text(), label) << key;
    }
  }
}

// The file plug-in and the asset protocol guard the same folder; were they to differ, the front
// end could show files it may not read, or read files it may not show.
TEST(PermissionTable, FileScopeIsTheAssetProtocolScope) {
  // Expected value is built in the order of asset_scope_allow, because Json array equality is
  // ordered: one allowed path p gives [{"path": p}], the shape of the fs global scope's allowed
  // entries.
  Json asset_scope = Json::array();
  for (const auto& p : context_thread_main(fixture_asset_table()).config.security.asset_scope_allow) {
    asset_scope.push_back(Json{{"path", p}});
  }
  EXPECT_EQ(Json(permission_table().global_scopes.at("fs").allowed), asset_scope);
}

// One call to judge: the command key, the calling window's label, the webview's label, and whether
// the page is the embedded front end (false means a remote page).
struct CallCase {
  const char* key;
  const char* window;
  const char* webview;
  bool local;
  const char* refusal;  // nullptr: allowed
};

// Each refusal is compared as full text, so the message format "Command <key> not allowed by ACL"
// is fixed along with the decision; the empty key shows the key is inserted verbatim, giving two
// spaces.
TEST(PermissionCheck, DecisionTableWithExactRefusalTexts) {
  const CallCase cases[] = {
      {"plugin:window|title", "main", "main", true, nullptr},
      {"plugin:window|set_size", "main", "main", true, "Command plugin:window|set_size not allowed by ACL"},
      {"plugin:window|close", "main", "main", true, "Command plugin:window|close not allowed by ACL"},
      {"plugin:opener|open_url", "main", "main", true, nullptr},
      {"plugin:opener|open_path", "main", "main", true, "Command plugin:opener|open_path not allowed by ACL"},
      {"plugin:http|fetch", "main", "main", true, nullptr},
      {"plugin:fs|read_file", "main", "main", true, nullptr},
      {"plugin:fs|remove", "main", "main", true, "Command plugin:fs|remove not allowed by ACL"},
      {"plugin:global-shortcut|register_all", "main", "main", true,
       "Command plugin:global-shortcut|register_all not allowed by ACL"},
      {"plugin:deep-link|register", "main", "main", true, "Command plugin:deep-link|register not allowed by ACL"},
      // Catalogue keys of the built-in groups are not command keys.
      {"plugin:core:window|title", "main", "main", true, "Command plugin:core:window|title not allowed by ACL"},
      {"plugin:core:app|version", "main", "main", true, "Command plugin:core:app|version not allowed by ACL"},
      // Another window: no grant names it, and no grant has a webview pattern to fall back on.
      {"plugin:window|title", "settings", "settings", true, "Command plugin:window|title not allowed by ACL"},
      {"plugin:window|title", "other", "main", true, "Command plugin:window|title not allowed by ACL"},
      {"plugin:window|title", "Main", "Main", true, "Command plugin:window|title not allowed by ACL"},
      {"plugin:window|title", "main2", "main2", true, "Command plugin:window|title not allowed by ACL"},
      // A fitting window pattern is enough.
      {"plugin:window|title", "main", "inner", true, nullptr},
      // Remote pages fit no grant.
      {"plugin:window|title", "main", "main", false, "Command plugin:window|title not allowed by ACL"},
      {"plugin:http|fetch", "main", "main", false, "Command plugin:http|fetch not allowed by ACL"},
      // Near misses of a granted key.
      {"plugin:fs|read_file ", "main", "main", true, "Command plugin:fs|read_file  not allowed by ACL"},
      {"plugin:FS|read_file", "main", "main", true, "Command plugin:FS|read_file not allowed by ACL"},
      {"fs|read_file", "main", "main", true, "Command fs|read_file not allowed by ACL"},
      {"", "main", "main", true, "Command  not allowed by ACL"},
  };
  // Every case is judged against the shared table from permission_table(), so these results hold
  // only for the grants built into it.
  for (const auto& c : cases) {
    auto got = check_plugin_call(permission_table(), c.key, c.window, c.webview, c.local);
    if (c.refusal == nullptr) {
      // gtest builds the streamed message only when the check fails, that is only when got holds a
      // refusal, so *got is read only then.
      EXPECT_FALSE(got.has_value()) << c.key << " from " << c.window << "/" << c.webview << ": " << *got;
    } else {
      // value_or turns an unexpected allowance into "<allowed>", so the failure prints a readable
      // string instead of comparing nullopt with text.
      EXPECT_EQ(got.value_or("<allowed>"), c.refusal) << c.key << " from " << c.window << "/" << c.webview;
    }
  }
}

// The list covers the command words tried here, not every store command; each must be refused from
// the main window of a local page, the most favoured caller.
TEST(PermissionCheck, NoStoreCommandIsEverAllowed) {
  for (const char* cmd : {"clear", "delete", "entries", "get", "get_store", "has", "keys", "length", "load", "reload",
                          "reset", "save", "set", "values"}) {
    // The key comes from command_key, as the table's own keys do, so a refusal can't come from a
    // spelling mismatch of the key.
    std::string key = command_key("store", cmd);
    EXPECT_EQ(check_plugin_call(permission_table(), key, "main", "main", true),
              "Command " + key + " not allowed by ACL");
  }
}

// The converse of the decision table: nothing in allowed_commands may be refused to the main
// window, so a grant whose window or page pattern fits no real caller is caught here.
TEST(PermissionCheck, EveryGrantedKeyPassesFromTheMainWindow) {
  for (const auto& [key, grants] : permission_table().allowed_commands) {
    EXPECT_EQ(check_plugin_call(permission_table(), key, "main", "main", true), std::nullopt) << key;
  }
}

// Program commands are checked by check_program_call, not the plug-in table.
TEST(PermissionCheck, ProgramCommandsPassOnlyFromTheEmbeddedFrontEnd) {
  const auto& t = permission_table();
  EXPECT_EQ(check_program_call(t, "root_dir", "main", "main", true), std::nullopt);
  // A window other than "main" still passes, so only the page's origin limits program commands,
  // not the window.
  EXPECT_EQ(check_program_call(t, "reveal_in_folder", "other", "other", true), std::nullopt);
  EXPECT_EQ(check_program_call(t, "root_dir", "main", "main", false), "Command root_dir not allowed by ACL");
}

// build_permission_table gives a fresh, mutable table, so adding a denial here leaves the shared
// permission_table() untouched for the other tests.
TEST(PermissionCheck, DeniedKeyIsRefusedEvenWhenGranted) {
  PermissionTable t = build_permission_table();
  // The denial copies the allowed grants exactly, so the same window and page fit both; the
  // refusal then shows a denial outranks a grant.
  t.denied_commands["plugin:window|title"] = t.allowed_commands.at("plugin:window|title");
  EXPECT_EQ(check_plugin_call(t, "plugin:window|title", "main", "main", true),
            "Command plugin:window|title not allowed by ACL");
  // A neighbouring key still passes, so the denial applies to its own key only.
  EXPECT_EQ(check_plugin_call(t, "plugin:window|theme", "main", "main", true), std::nullopt);
}

TEST(PermissionScopes, OpenerCarriesCommandScopeOneBesidesItsGlobalScope) {
  // authorize_plugin_call returns the decision with the access it grants: the fitting grants,
  // their command scopes and the plug-in's global scope.
  auto d = authorize_plugin_call(permission_table(), "plugin:opener|open_url", "main", "main", true);
  ASSERT_FALSE(d.refusal);
  EXPECT_EQ(d.access.grants.size(), 2u);
  ASSERT_EQ(d.access.command_scopes.size(), 1u);
  // Compared by address: the access points at the table's own scope with id 1 rather than holding
  // a copy, so the table must outlive the decision.
  EXPECT_EQ(d.access.command_scopes[0], &permission_table().command_scopes.at(1));
  EXPECT_EQ(d.access.global_scope, &permission_table().global_scopes.at("opener"));
  for (const char* ok :
       {"https://example.org/a?b#c", "http://localhost:8080/", "mailto:someone@example.org", "tel:+4912345"}) {
    EXPECT_TRUE(url_allowed(d.access, ok)) << ok;
  }
  for (const char* bad : {"file:///etc/passwd", "javascript:alert(1)", "ftp://example.org/", "HTTPS://example.org",
                          " https://example.org", "smb://host/share", ""}) {
    EXPECT_FALSE(url_allowed(d.access, bad)) << bad;
  }
}

// Unlike the opener, fetch has no global scope, so its command scope alone decides which URLs
// pass.
TEST(PermissionScopes, HttpFetchPassesHttpsButNotPlainHttp) {
  auto d = authorize_plugin_call(permission_table(), "plugin:http|fetch", "main", "main", true);
  ASSERT_FALSE(d.refusal);
  ASSERT_EQ(d.access.command_scopes.size(), 1u);
  EXPECT_EQ(d.access.command_scopes[0], &permission_table().command_scopes.at(2));
  EXPECT_EQ(d.access.global_scope, nullptr);
  EXPECT_TRUE(url_allowed(d.access, "https://api.example.org/v1"));
  EXPECT_FALSE(url_allowed(d.access, "http://api.example.org/v1"));
  EXPECT_FALSE(url_allowed(d.access, "mailto:x@example.org"));

  // A second fetch command gets its own scope, the one with id 6, not fetch's scope with id 2.
  auto body = authorize_plugin_call(permission_table(), "plugin:http|fetch_cancel_body", "main", "main", true);
  ASSERT_EQ(body.access.command_scopes.size(), 1u);
  EXPECT_EQ(body.access.command_scopes[0], &permission_table().command_scopes.at(6));
}

// Works on a fresh table from build_permission_table, so the added denial stays out of the shared
// table.
TEST(PermissionScopes, DeniedUrlEntryWinsOverAnAllowedOne) {
  PermissionTable t = build_permission_table();
  t.command_scopes.at(2).denied.push_back(Json{{"url", "https://blocked.example/*"}});
  auto d = authorize_plugin_call(t, "plugin:http|fetch", "main", "main", true);
  EXPECT_TRUE(url_allowed(d.access, "https://ok.example/x"));
  EXPECT_FALSE(url_allowed(d.access, "https://blocked.example/x"));
}

// Real folders and links are needed: the cases show path_allowed follows links and ".." before
// matching, so only what a path leads to on disk counts.
TEST(PermissionScopes, FileAccessStaysInsideTheDataRoot) {
  testing::TempDir tmp;
  fs::path home = tmp / "home";
  fs::create_directories(home / "Tessaverdin" / "Course" / "s1");
  fs::create_directories(home / "TessaverdinOld");
  fs::create_directories(home / ".ssh");
  fs::create_directories(tmp / "outside");
  // A link inside the root that leads out of it; a plain text match would accept paths under it.
  fs::create_directory_symlink(tmp / "outside", home / "Tessaverdin" / "escape");
  // The reverse: a link outside the root that leads into it, accepted by where it resolves.
  fs::create_directory_symlink(home / "Tessaverdin" / "Course", home / "course-link");
  // $HOME in the fs patterns is replaced by the temporary home, so the test never touches the real
  // home folder.
  const PathVariables vars = {{"HOME", home}};

  auto d = authorize_plugin_call(permission_table(), "plugin:fs|read_file", "main", "main", true);
  ASSERT_FALSE(d.refusal);
  // read_file carries no command scope, so the fs global scope alone decides.
  EXPECT_TRUE(d.access.command_scopes.empty());
  ASSERT_EQ(d.access.global_scope, &permission_table().global_scopes.at("fs"));

  const std::pair<fs::path, bool> cases[] = {
      {home / "Tessaverdin", true},
      {home / "Tessaverdin" / "Course" / "s1" / "session.json", true},
      {home / "Tessaverdin" / "new" / "deeper" / "file.txt", true},
      {home / "Tessaverdin" / ".config.json", true},
      {home / "course-link" / "s1" / "events.jsonl", true},  // resolves into the root
      {home / "TessaverdinOld" / "x", false},                // shares the root's prefix only
      {home / "Tessaverdin" / ".." / ".ssh" / "id_rsa", false},
      {home / "Tessaverdin" / "Course" / ".." / ".." / "x", false},
      {home / "Tessaverdin" / "escape" / "secret", false},  // a link out of the root
      {home / ".ssh" / "id_rsa", false},
      {home, false},
      {fs::path("Tessaverdin/Course"), false},  // relative
      {fs::path("/etc/passwd"), false},
  };
  // "new/deeper/file.txt" does not exist yet still passes, so a path need not exist to be judged;
  // "TessaverdinOld" fails, so matching goes by whole components, not a string prefix.
  for (const auto& [p, want] : cases) EXPECT_EQ(path_allowed(d.access, p, vars), want) << p;
}

// HOME holds a '*': were its value read as a glob, "h*me" would also match "hxme".
TEST(PermissionScopes, HomeFolderIsMatchedLiterallyNotAsAGlob) {
  testing::TempDir tmp;
  fs::path home = tmp / "h*me";
  fs::create_directories(home / "Tessaverdin");
  fs::create_directories(tmp / "hxme" / "Tessaverdin");
  auto d = authorize_plugin_call(permission_table(), "plugin:fs|exists", "main", "main", true);
  const PathVariables vars = {{"HOME", home}};
  // The literal home with the star passes and the look-alike "hxme" fails, so the variable's value
  // is matched character by character.
  EXPECT_TRUE(path_allowed(d.access, home / "Tessaverdin" / "a", vars));
  EXPECT_FALSE(path_allowed(d.access, tmp / "hxme" / "Tessaverdin" / "a", vars));
}

// These cases match pattern strings against path strings with given variables; no files are
// created for them.
TEST(PathPattern, ComponentRules) {
  const PathVariables vars = {{"HOME", "/home/u"}, {"APPDATA", "/home/u/.config/app/"}};
  struct Case {
    const char* pattern;
    const char* path;
    bool want;
  };
  const Case cases[] = {
      {"$HOME/Tessaverdin/**", "/home/u/Tessaverdin", true},
      {"$HOME/Tessaverdin/**", "/home/u/Tessaverdin/a/b/c", true},
      {"$HOME/Tessaverdin/**", "/home/u/Tessaverdinx", false},
      {"$HOME/Tessaverdin/**", "/home/u", false},
      {"$HOME/*", "/home/u/a", true},
      {"$HOME/*", "/home/u/a/b", false},  // one star stays inside one component
      {"$HOME/*", "/home/u", false},
      {"$HOME", "/home/u", true},
      {"$HOME", "/home/u/", true},
      {"$HOME/**/*.pdf", "/home/u/x/y/z.pdf", true},
      {"$HOME/**/*.pdf", "/home/u/z.pdf", true},
      {"$HOME/**/*.pdf", "/home/u/z.txt", false},
      {"$APPDATA/*", "/home/u/.config/app/settings.json", true},
      {"$UNKNOWN/**", "/home/u/a", false},
      {"$HOMEX/**", "/home/u/a", false},
      {"$HOME/../**", "/home/x", false},
      {"relative/**", "/relative/a", false},
      {"/srv/**", "/srv/data/a", true},
  };
  for (const auto& c : cases) {
    EXPECT_EQ(path_pattern_matches(c.pattern, c.path, vars), c.want) << c.pattern << " vs " << c.path;
  }
}

}  // namespace
}  // namespace tessaverdin::context
