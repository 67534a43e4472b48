// The permission catalogue: the contents of its twenty manifests (counts, the departures from the
// allow-/deny- rule, absent versus empty fields), the byte order of the generated data, set
// expansion, and the generator's refusal of bad tables.
#include "context/permission_catalogue.hpp"

#include <gtest/gtest.h>

#include <map>
#include <set>
#include <string>

#include "context/permission_catalogue_data.hpp"
#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::context {
namespace {

using Words = std::vector<std::string>;

// Shorthand for the catalogue returned by permission_catalogue(). The tests only read from it.
const PermissionCatalogue& cat() { return permission_catalogue(); }

// Looks up plugin:id and throws a runtime_error naming both parts when it is missing. A missing
// entry then fails the test with its name, where returning the null pointer would crash.
const PermissionEntry& perm(std::string_view plugin, std::string_view id) {
  const auto* e = cat().find_permission(plugin, id);
  if (e == nullptr) throw std::runtime_error("no permission " + std::string(plugin) + ":" + std::string(id));
  return *e;
}

// Turns a command name into its identifier spelling by replacing every underscore with a hyphen.
// For example, "read_text_file_lines" becomes "read-text-file-lines", so "allow-" + dashed(...)
// gives "allow-read-text-file-lines".
std::string dashed(std::string s) {
  for (char& c : s) {
    if (c == '_') c = '-';
  }
  return s;
}

// Sums the sizes of scope_allowed over the manifest's permissions, counting zero for entries that
// lack the field. In opener, only allow-default-urls has scopes, and its four URL patterns give
// the row's 4.
std::size_t scope_entry_count(const PluginPermissions& m) {
  std::size_t n = 0;
  for (const auto& [id, e] : m.permissions) n += e.scope_allowed ? e.scope_allowed->size() : 0;
  return n;
}

// Each row holds the manifest name, its permission count, default-set members, scope entries and
// sets. The rows must stay in ascending name order, because the keys of manifests() are compared
// against this list in order. "core" has no permissions of its own; its nine default members are
// one per core:* manifest. fs's 151 sets are 150 directory sets plus deny-default.
TEST(PermissionCatalogue, ManifestKeysAndCounts) {
  struct Row {
    const char* name;
    std::size_t permissions, default_members, scope_entries, sets;
  };
  const Row rows[] = {
      {"clerk", 7, 1, 0, 0},         {"core", 0, 9, 0, 0},           {"core:app", 30, 8, 0, 0},
      {"core:event", 8, 4, 0, 0},    {"core:image", 10, 5, 0, 0},    {"core:menu", 44, 22, 0, 0},
      {"core:path", 16, 8, 0, 0},    {"core:resources", 2, 1, 0, 0}, {"core:tray", 24, 12, 0, 0},
      {"core:webview", 36, 4, 0, 0}, {"core:window", 156, 28, 0, 0}, {"deep-link", 8, 1, 0, 0},
      {"dialog", 10, 3, 0, 0},       {"fs", 140, 3, 145, 151},       {"global-shortcut", 10, 0, 0, 0},
      {"http", 10, 5, 0, 0},         {"opener", 7, 3, 4, 0},         {"process", 4, 2, 0, 0},
      {"store", 28, 14, 0, 0},       {"updater", 8, 4, 0, 0},
  };
  std::vector<std::string> keys;
  for (const auto& [k, m] : cat().manifests()) keys.push_back(k);
  std::vector<std::string> want_keys;
  for (const auto& r : rows) want_keys.push_back(r.name);
  EXPECT_EQ(keys, want_keys);

  std::size_t total = 0;
  for (const auto& r : rows) {
    const auto* m = cat().find(r.name);
    ASSERT_NE(m, nullptr) << r.name;
    // Every manifest must have a default set. This is checked before the dereference below.
    ASSERT_TRUE(m->default_set) << r.name;
    EXPECT_EQ(m->permissions.size(), r.permissions) << r.name;
    EXPECT_EQ(m->default_set->permissions.size(), r.default_members) << r.name;
    EXPECT_EQ(scope_entry_count(*m), r.scope_entries) << r.name;
    EXPECT_EQ(m->permission_sets.size(), r.sets) << r.name;
    total += m->permissions.size();
  }
  // The permission column sums to 558: 7+0+30+8+10+44+16+2+24+36+156+8+10+140+10+10+7+4+28+8.
  EXPECT_EQ(total, 558u);
}

// Every permission outside the listed departures follows the allow-/deny- rule and has its twin.
TEST(PermissionCatalogue, EveryPermissionButTheListedDeparturesFollowsTheRule) {
  // These identifiers are skipped by the rule check below. Each one either bundles other commands,
  // names a command other than its own spelling, carries no command, or is a grouping word.
  const std::map<std::string, std::set<std::string>> departures = {
      {"clerk", {"allow-client"}},
      {"dialog", {"allow-ask", "deny-ask", "allow-confirm", "deny-confirm"}},
      {"fs",
       {"allow-read-text-file-lines", "allow-write-file", "deny-webview-data-linux", "deny-webview-data-windows",
        "read-all", "read-dirs", "read-files", "read-meta", "write-all", "write-files", "create-app-specific-dirs",
        "read-app-specific-dirs-recursive", "scope"}},
      {"opener", {"allow-default-urls"}},
  };
  for (const auto& [name, m] : cat().manifests()) {
    std::set<std::string> allowed_words, denied_words;
    for (const auto& [id, e] : m.permissions) {
      EXPECT_EQ(id, e.identifier);
      auto dep = departures.find(name);
      // Only the listed departures of this manifest are skipped, not identifiers with the same
      // name in other manifests.
      if (dep != departures.end() && dep->second.contains(id)) continue;
      // fs identifiers that start with "scope-" carry path scopes instead of commands, so the
      // allow-/deny- rule does not apply to them.
      if (name == "fs" && id.rfind("scope-", 0) == 0) continue;
      // rfind(prefix, 0) == 0 is a prefix test. Any identifier that does not start with allow-
      // must start with deny- and deny exactly one command.
      if (id.rfind("allow-", 0) == 0) {
        ASSERT_EQ(e.commands_allowed.size(), 1u) << name << ":" << id;
        EXPECT_EQ("allow-" + dashed(e.commands_allowed[0]), id);
        EXPECT_TRUE(e.commands_denied.empty()) << name << ":" << id;
        allowed_words.insert(e.commands_allowed[0]);
      } else {
        ASSERT_EQ(id.rfind("deny-", 0), 0u) << name << ":" << id;
        ASSERT_EQ(e.commands_denied.size(), 1u) << name << ":" << id;
        EXPECT_EQ("deny-" + dashed(e.commands_denied[0]), id);
        EXPECT_TRUE(e.commands_allowed.empty()) << name << ":" << id;
        denied_words.insert(e.commands_denied[0]);
      }
    }
    // fs is left out of the twin check because allow-read-text-file-lines and allow-write-file are
    // skipped as departures. Their deny- twins are not skipped, so the two word sets would differ
    // by read_text_file_lines and write_file. Those two twins are checked directly after the loop.
    if (name != "fs") {
      EXPECT_EQ(allowed_words, denied_words) << name;
    }
  }
  // The two fs exceptions still have rule-made twins.
  EXPECT_EQ(perm("fs", "deny-read-text-file-lines").commands_denied, Words{"read_text_file_lines"});
  EXPECT_EQ(perm("fs", "deny-write-file").commands_denied, Words{"write_file"});
}

// Optional fields must be disengaged, not merely empty, on every entry. The default set's
// description is an empty string rather than absent. find_permission("default") must be null
// because the default lives in default_set, not among the permissions.
TEST(PermissionCatalogue, FieldsAbsentUnlessTheEntryHasThem) {
  for (const auto& [name, m] : cat().manifests()) {
    EXPECT_EQ(m.default_set->identifier, "default") << name;
    EXPECT_EQ(m.default_set->description, "") << name;
    EXPECT_FALSE(m.global_scope_schema) << name;
    EXPECT_EQ(m.find_permission("default"), nullptr) << name;
    for (const auto& [id, s] : m.permission_sets) EXPECT_EQ(s.description, "") << name << ":" << id;
    for (const auto& [id, e] : m.permissions) {
      EXPECT_FALSE(e.version) << name << ":" << id;
      EXPECT_FALSE(e.description) << name << ":" << id;
      EXPECT_FALSE(e.scope_denied) << name << ":" << id;
      EXPECT_FALSE(e.platforms) << name << ":" << id;
      // Exactly two kinds of entry may carry scope_allowed: the fs "scope-" entries and opener's
      // allow-default-urls. Every other entry must lack it.
      bool scoped = (name == "fs" && id.rfind("scope-", 0) == 0) || (name == "opener" && id == "allow-default-urls");
      EXPECT_EQ(e.scope_allowed.has_value(), scoped) << name << ":" << id;
    }
  }
}

TEST(PermissionCatalogue, ListedDepartures) {
  EXPECT_EQ(perm("clerk", "allow-client").commands_allowed,
            (Words{"initialize", "get_client_authorization_header", "set_client_authorization_header"}));
  // allow-client bundles three commands and has no deny twin.
  EXPECT_EQ(cat().find_permission("clerk", "deny-client"), nullptr);
  EXPECT_EQ(cat().find("clerk")->default_set->permissions, Words{"allow-client"});

  // ask, confirm and message all grant or deny the same single command, "message".
  for (const char* w : {"ask", "confirm", "message"}) {
    EXPECT_EQ(perm("dialog", std::string("allow-") + w).commands_allowed, Words{"message"}) << w;
    EXPECT_EQ(perm("dialog", std::string("deny-") + w).commands_denied, Words{"message"}) << w;
  }
  EXPECT_EQ(cat().find("dialog")->default_set->permissions, (Words{"allow-message", "allow-save", "allow-open"}));

  EXPECT_EQ(perm("fs", "allow-read-text-file-lines").commands_allowed,
            (Words{"read_text_file_lines", "read_text_file_lines_next"}));
  EXPECT_EQ(perm("fs", "allow-read-text-file-lines-next").commands_allowed, Words{"read_text_file_lines_next"});
  EXPECT_EQ(perm("fs", "allow-write-file").commands_allowed, (Words{"write_file", "open", "write"}));
  EXPECT_EQ(perm("fs", "write-files").commands_allowed, (Words{"create", "copy_file", "remove", "rename", "truncate",
                                                               "ftruncate", "write", "write_file", "write_text_file"}));
  // Only the first command and the count are pinned here, not the full list.
  EXPECT_EQ(perm("fs", "write-all").commands_allowed.front(), "mkdir");
  EXPECT_EQ(perm("fs", "write-all").commands_allowed.size(), 10u);
  EXPECT_EQ(perm("fs", "read-all").commands_allowed.size(), 14u);
  EXPECT_EQ(perm("fs", "read-meta").commands_allowed, (Words{"read_dir", "stat", "lstat", "fstat", "exists", "size"}));
  EXPECT_EQ(perm("fs", "create-app-specific-dirs").commands_allowed, (Words{"mkdir", "scope-app-index"}));
  EXPECT_EQ(perm("fs", "read-app-specific-dirs-recursive").commands_allowed.back(), "scope-app-recursive");
  // These three fs entries carry no commands and no scope. deny-default groups the two webview
  // ones.
  for (const char* empty : {"deny-webview-data-linux", "deny-webview-data-windows", "scope"}) {
    const auto& e = perm("fs", empty);
    EXPECT_TRUE(e.commands_allowed.empty() && e.commands_denied.empty() && !e.scope_allowed) << empty;
  }
  EXPECT_EQ(cat().find("fs")->default_set->permissions,
            (Words{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-default"}));
  // permissions iterates in key order, and "write-files" sorts after every other fs identifier,
  // including "write-all".
  EXPECT_EQ((--cat().find("fs")->permissions.end())->first, "write-files");

  const auto& urls = perm("opener", "allow-default-urls");
  EXPECT_TRUE(urls.commands_allowed.empty() && urls.commands_denied.empty());
  // The scope list is converted to Json and compared with the parsed array, so both the order and
  // the contents of the four URL patterns must match.
  EXPECT_EQ(Json(*urls.scope_allowed),
            Json::parse(R"([{"url":"mailto:*"},{"url":"tel:*"},{"url":"http://*"},{"url":"https://*"}])"));
  EXPECT_EQ(cat().find("opener")->default_set->permissions,
            (Words{"allow-open-url", "allow-reveal-item-in-dir", "allow-default-urls"}));
  // An empty default set is allowed and must still exist.
  EXPECT_TRUE(cat().find("global-shortcut")->default_set->permissions.empty());
  EXPECT_EQ(cat().find("updater")->default_set->permissions,
            (Words{"allow-check", "allow-download", "allow-install", "allow-download-and-install"}));
  EXPECT_EQ(perm("updater", "allow-download-and-install").commands_allowed, Words{"download_and_install"});
  EXPECT_EQ(perm("store", "allow-get-store").commands_allowed, Words{"get_store"});
  EXPECT_EQ(perm("core:window", "allow-set-visible-on-all-workspaces").commands_allowed,
            Words{"set_visible_on_all_workspaces"});
  EXPECT_EQ(perm("core:app", "allow-tessaverdin-version").commands_allowed, Words{"tessaverdin_version"});
  EXPECT_EQ(perm("core:webview", "deny-print").commands_denied, Words{"print"});
}

TEST(PermissionCatalogue, FileSystemScopePermissions) {
  auto paths = [](std::string_view id) {
    Words out;
    for (const auto& e : *perm("fs", id).scope_allowed) out.push_back(e.at("path").get<std::string>());
    return out;
  };
  EXPECT_EQ(paths("scope-app"), (Words{"$APPCONFIG", "$APPCONFIG/*", "$APPDATA", "$APPDATA/*", "$APPLOCALDATA",
                                       "$APPLOCALDATA/*", "$APPCACHE", "$APPCACHE/*", "$APPLOG", "$APPLOG/*"}));
  EXPECT_EQ(paths("scope-app-index"), (Words{"$APPCONFIG", "$APPDATA", "$APPLOCALDATA", "$APPCACHE", "$APPLOG"}));
  EXPECT_EQ(paths("scope-app-recursive"),
            (Words{"$APPCONFIG", "$APPCONFIG/**", "$APPDATA", "$APPDATA/**", "$APPLOCALDATA", "$APPLOCALDATA/**",
                   "$APPCACHE", "$APPCACHE/**", "$APPLOG", "$APPLOG/**"}));
  EXPECT_EQ(paths("scope-appdata"), (Words{"$APPDATA", "$APPDATA/*"}));
  EXPECT_EQ(paths("scope-exe-index"), Words{"$EXE"});
  EXPECT_EQ(paths("scope-exe"), (Words{"$EXE", "$EXE/*"}));
  EXPECT_EQ(paths("scope-home-recursive"), (Words{"$HOME", "$HOME/**"}));
  EXPECT_EQ(paths("scope-video"), (Words{"$VIDEO", "$VIDEO/*"}));
  EXPECT_EQ(paths("scope-temp"), (Words{"$TEMP", "$TEMP/*"}));
  EXPECT_EQ(paths("scope-template"), (Words{"$TEMPLATE", "$TEMPLATE/*"}));
  // Every scope entry is an object with the single member "path".
  for (const auto& [id, e] : cat().find("fs")->permissions) {
    // Entries without scopes are skipped. Entries with scopes must carry no commands at all.
    if (!e.scope_allowed) continue;
    EXPECT_TRUE(e.commands_allowed.empty() && e.commands_denied.empty()) << id;
    for (const auto& s : *e.scope_allowed) {
      EXPECT_TRUE(s.is_object() && s.size() == 1 && s.contains("path")) << id;
    }
  }
}

// There are 25 directory names times 6 kinds, giving 150 sets. Each set pairs a command-group
// permission with scope-<name><suffix>. For example, allow-home-read-recursive expands to
// {"read-all", "scope-home-recursive"}, and allow-exe-meta to {"read-meta", "scope-exe-index"}.
TEST(PermissionCatalogue, DirectorySetsPairACommandGroupWithAScope) {
  const Words names = {"app",     "appcache", "appconfig", "appdata", "applocaldata", "applog",   "audio",
                       "cache",   "config",   "data",      "desktop", "document",     "download", "exe",
                       "font",    "home",     "localdata", "log",     "picture",      "public",   "resource",
                       "runtime", "temp",     "template",  "video"};
  const std::pair<const char*, std::pair<const char*, const char*>> kinds[] = {
      {"-meta", {"read-meta", "-index"}}, {"-meta-recursive", {"read-meta", "-recursive"}},
      {"-read", {"read-all", ""}},        {"-read-recursive", {"read-all", "-recursive"}},
      {"-write", {"write-all", ""}},      {"-write-recursive", {"write-all", "-recursive"}},
  };
  const auto& sets = cat().find("fs")->permission_sets;
  std::size_t n = 0;
  for (const auto& name : names) {
    for (const auto& [suffix, members] : kinds) {
      std::string id = "allow-" + name + suffix;
      const auto* s = cat().find_set("fs", id);
      ASSERT_NE(s, nullptr) << id;
      EXPECT_EQ(s->permissions, (Words{members.first, "scope-" + name + members.second})) << id;
      // A directory set must exist only as a set, with no permission of the same identifier.
      EXPECT_EQ(cat().find_permission("fs", id), nullptr) << id;
      ++n;
    }
  }
  // This covers 150 of fs's 151 sets; deny-default is the remaining one.
  EXPECT_EQ(n, 150u);
  EXPECT_EQ(sets.begin()->first, "allow-app-meta");
  EXPECT_EQ(sets.rbegin()->first, "deny-default");
  // deny-default sorts last, so the second-to-last set is the last directory set.
  EXPECT_EQ(std::prev(sets.end(), 2)->first, "allow-video-write-recursive");
  // In byte order '-' comes before 'c', so every allow-app-* set precedes allow-appcache-*.
  // allow-app-write-recursive sorts last among the allow-app-* sets, so allow-appcache-meta
  // follows it directly.
  EXPECT_EQ(std::next(sets.find("allow-app-write-recursive"))->first, "allow-appcache-meta");
  EXPECT_EQ(cat().find_set("fs", "deny-default")->permissions,
            (Words{"deny-webview-data-linux", "deny-webview-data-windows"}));
  // write-files is a permission, not a set, so find_set returns null for it.
  EXPECT_EQ(cat().find_set("fs", "write-files"), nullptr);
}

TEST(PermissionCatalogue, GeneratedDataIsInAscendingByteOrder) {
  namespace d = catalogue_data;
  auto ms = d::manifests();
  // The strict less-than check also rules out duplicate names.
  for (std::size_t i = 1; i < ms.size(); ++i) EXPECT_LT(ms[i - 1].name, ms[i].name);
  for (const auto& m : ms) {
    // m.permissions and m.sets each give a first index and a count into the shared flat arrays.
    // subspan takes this manifest's slice, and each slice must be strictly ascending.
    auto ps = d::permissions().subspan(m.permissions.first, m.permissions.count);
    for (std::size_t i = 1; i < ps.size(); ++i) EXPECT_LT(ps[i - 1].identifier, ps[i].identifier) << m.name;
    auto ss = d::sets().subspan(m.sets.first, m.sets.count);
    for (std::size_t i = 1; i < ss.size(); ++i) EXPECT_LT(ss[i - 1].identifier, ss[i].identifier) << m.name;
  }
  // Byte order, not a locale's: "-" sorts before letters.
  EXPECT_LT(std::string_view("allow-temp-meta"), std::string_view("allow-template-meta"));
}

TEST(PermissionCatalogue, EveryDefaultSetMemberResolves) {
  for (const auto& [name, m] : cat().manifests()) {
    for (const auto& member : m.default_set->permissions) {
      // core's members are "<manifest>:default" references. rfind(':') splits at the last colon,
      // so "core:app:default" yields "core:app" and "default".
      if (name == "core") {
        auto colon = member.rfind(':');
        ASSERT_NE(colon, std::string::npos) << member;
        EXPECT_EQ(member.substr(colon + 1), "default");
        EXPECT_NE(cat().find(member.substr(0, colon)), nullptr) << member;
      } else if (!(name == "fs" && member == "deny-default")) {
        EXPECT_NE(m.find_permission(member), nullptr) << name << ":" << member;
      }
    }
    // Every default set must also expand without throwing, nested sets included.
    EXPECT_NO_THROW(cat().expand_set(name, "default")) << name;
  }
}

TEST(PermissionCatalogue, ExpandingSetsFollowsMembersIntoOtherManifests) {
  auto core = cat().expand_set("core", "default");
  std::map<std::string, std::size_t> per_plugin;
  // Each per-plugin count equals that sub-manifest's default-member count in
  // ManifestKeysAndCounts. For example, core:window contributes 28.
  for (const auto& r : core) per_plugin[std::string(r.plugin)]++;
  const std::map<std::string, std::size_t> want = {{"core:app", 8},   {"core:event", 4},   {"core:image", 5},
                                                   {"core:menu", 22}, {"core:path", 8},    {"core:resources", 1},
                                                   {"core:tray", 12}, {"core:webview", 4}, {"core:window", 28}};
  EXPECT_EQ(per_plugin, want);
  // The first result comes from core:path, not core:app, even though core:app comes first in
  // manifest key order.
  EXPECT_EQ(core.front().plugin, "core:path");
  EXPECT_EQ(core.front().entry->identifier, "allow-resolve-directory");

  // The nested deny-default is replaced in place by its two members, after the two permissions
  // that precede it.
  auto fs_default = cat().expand_set("fs", "default");
  Words ids;
  for (const auto& r : fs_default) ids.push_back(r.entry->identifier);
  EXPECT_EQ(ids, (Words{"create-app-specific-dirs", "read-app-specific-dirs-recursive", "deny-webview-data-linux",
                        "deny-webview-data-windows"}));
  // Every entry reached through deny-default carries no commands and no scope.
  for (const auto& r : cat().expand_set("fs", "deny-default")) {
    EXPECT_TRUE(r.entry->commands_allowed.empty() && r.entry->commands_denied.empty() && !r.entry->scope_allowed);
  }
  EXPECT_TRUE(cat().expand_set("global-shortcut", "default").empty());

  // ADD_FAILURE records the case where expand_set returns instead of throwing. The error text
  // names the missing plugin:set.
  try {
    cat().expand_set("fs", "allow-nowhere-read");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "unknown permission set fs:allow-nowhere-read");
  }
  // An unknown manifest throws Error just as an unknown set does.
  EXPECT_THROW(cat().expand_set("nope", "default"), Error);
  // A permission is not a set.
  EXPECT_THROW(cat().expand_set("fs", "write-files"), Error);
}

// "other:default" names a manifest that is not in the map. The error must name both that member
// and the set being expanded.
TEST(PermissionCatalogue, ExpandingAHandBuiltSetWithADanglingMemberNamesIt) {
  PermissionCatalogue::Map map;
  PluginPermissions p;
  // The initializer gives the identifier, the description and the member list, in that order.
  p.default_set = PermissionGroup{"default", "", {"allow-x", "other:default"}};
  p.permissions["allow-x"] = PermissionEntry{.identifier = "allow-x", .commands_allowed = {"x"}};
  map["mine"] = p;
  PermissionCatalogue c(std::move(map));
  try {
    c.expand_set("mine", "default");
    ADD_FAILURE() << "no error";
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "permission other:default of set mine:default resolves to nothing");
  }
}

// The generator is the build's guard against a bad table.
TEST(PermissionCatalogueGenerator, RefusesBadTablesAndWritesNothing) {
  struct Case {
    const char* name;
    const char* table;
    const char* message;
  };
  const Case cases[] = {
      {"duplicate rule permission", "manifest a\nrule x\nrule x\ndefault\n",
       ":3: duplicate permission identifier `allow-x` in manifest a"},
      {"permission clashing with a rule", "manifest a\nrule x_y\npermission allow-x-y allow q\ndefault\n",
       ":3: duplicate permission identifier `allow-x-y` in manifest a"},
      {"duplicate set", "manifest a\nrule x\nset s allow-x\nset s deny-x\ndefault\n",
       ":4: duplicate set identifier `s` in manifest a"},
      {"set named like a permission", "manifest a\nrule x\nset allow-x deny-x\ndefault\n",
       ":3: set `allow-x` has the identifier of a permission in manifest a"},
      {"duplicate manifest", "manifest a\ndefault\nmanifest a\ndefault\n", ":3: duplicate manifest `a`"},
      {"dangling default member", "manifest a\nrule x\ndefault allow-x allow-y\n",
       ":3: member `allow-y` of set `default` in manifest a resolves to nothing"},
      {"dangling cross-manifest member", "manifest a\ndefault b:default\nmanifest c\ndefault\n",
       ":2: member `b:default` of set `default` in manifest a resolves to nothing"},
      {"cross-manifest member naming a permission", "manifest a\ndefault b:allow-x\nmanifest b\nrule x\ndefault\n",
       ":2: member `b:allow-x` of set `default` in manifest a resolves to nothing"},
      {"dangling directory-set member",
       "manifest a\nbasedir home\nscope-kind scope-{name}\ndir-set allow-{name}-read read-all scope-{name}\ndefault\n",
       ":4: member `read-all` of set `allow-home-read` in manifest a resolves to nothing"},
      {"generated duplicate", "manifest a\nbasedir home\nbasedir home\nscope-kind scope-{name}\ndefault\n",
       ":4: duplicate permission identifier `scope-home` in manifest a"},
      {"missing default", "manifest a\nrule x\n", ":1: manifest a has no default set"},
      {"second default", "manifest a\ndefault\ndefault\n", ":3: manifest a has a second default set"},
      {"exception without rule", "manifest a\nrule x\nexcept allow-y allow y\ndefault\n",
       ":3: `except allow-y` names no permission made by a rule of manifest a"},
      {"set containing itself", "manifest a\nset s t\nset t s\ndefault s\n", "contains itself"},
      {"unknown directive", "manifest a\nallow x\ndefault\n", ":2: unknown directive `allow`"},
  };
  testing::TempDir tmp;
  for (const auto& c : cases) {
    auto in = tmp / "table.txt";
    auto out = tmp / "out.cpp";
    testing::write_text(in, c.table);
    // The output is removed first, so the existence check after the run reflects only this case
    // and not a file left by an earlier one.
    std::filesystem::remove(out);
    // TV_CATALOGUE_GEN names the generator executable. Its arguments are the input table and the
    // output path.
    auto r = testing::run_child({TV_CATALOGUE_GEN, in.string(), out.string()});
    EXPECT_EQ(r.exit_code, 1) << c.name;
    EXPECT_NE(r.err.find(c.message), std::string::npos) << c.name << ": " << r.err;
    EXPECT_FALSE(std::filesystem::exists(out)) << c.name;
  }
}

// The checked-in table must generate with exit code 0 and an empty stderr, so any diagnostic
// output fails the test.
TEST(PermissionCatalogueGenerator, ExpandsTheCheckedInTableWithoutComplaint) {
  testing::TempDir tmp;
  auto r = testing::run_child({TV_CATALOGUE_GEN, TV_CATALOGUE_TABLE, (tmp / "out.cpp").string()});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

}  // namespace
}  // namespace tessaverdin::context
