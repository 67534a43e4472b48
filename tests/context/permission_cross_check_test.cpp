// The catalogue and the permission table must agree: resolving, against the catalogue, the one
// capability of the window "main" from which the table was derived gives exactly the table's keys,
// grants, command scopes and global scopes. The program itself never resolves anything at run
// time; this resolver exists only to keep the two constant tables honest with each other.
#include <gtest/gtest.h>

#include <map>
#include <optional>
#include <string>
#include <vector>

#include "context/permission_catalogue.hpp"
#include "context/permission_table.hpp"

namespace tessaverdin::context {
namespace {

// One capability entry: a permission or set reference, with an optional inline allowed scope.
struct CapabilityEntry {
  std::string reference;
  std::vector<Json> allow;
};

// The capability of the window "main".
const std::vector<CapabilityEntry>& main_capability() {
  static const std::vector<CapabilityEntry> c = {
      {"core:default", {}},
      {"clerk:default", {}},
      {"deep-link:default", {}},
      {"dialog:default", {}},
      {"fs:default", {}},
      {"fs:allow-write-file", {}},
      {"fs:scope", {Json{{"path", "$HOME/Tessaverdin/**"}}}},
      {"global-shortcut:allow-register", {}},
      {"global-shortcut:allow-unregister", {}},
      {"global-shortcut:allow-unregister-all", {}},
      {"http:default", {Json{{"url", "https://*"}}}},
      {"opener:default", {}},
      {"opener:allow-open-url", {Json{{"url", "https://*"}}}},
      {"process:default", {}},
      {"updater:default", {}},
  };
  return c;
}

// A grant reduced to what can be compared: the allowed entries of its command scope, if any.
using GrantScope = std::optional<Json>;

struct Resolved {
  std::map<std::string, std::vector<GrantScope>> allowed;
  std::map<std::string, std::vector<GrantScope>> denied;
  std::map<std::string, Json> global;  // plug-in -> array of allowed entries
};

std::vector<ResolvedPermission> resolve_reference(const PermissionCatalogue& cat, const std::string& ref) {
  auto colon = ref.rfind(':');
  if (colon == std::string::npos) throw std::runtime_error("bad reference " + ref);
  std::string manifest = ref.substr(0, colon), id = ref.substr(colon + 1);
  const auto* m = cat.find(manifest);
  if (m == nullptr) throw std::runtime_error("no manifest for " + ref);
  if (const auto* e = m->find_permission(id)) return {{cat.manifests().find(manifest)->first, e}};
  return cat.expand_set(manifest, id);
}

// Built-in groups are addressed by their bare name in command keys.
std::string table_plugin_name(std::string_view manifest) {
  constexpr std::string_view kCore = "core:";
  if (manifest.substr(0, kCore.size()) == kCore) return std::string(manifest.substr(kCore.size()));
  return std::string(manifest);
}

Resolved resolve_capability(const PermissionCatalogue& cat, const std::vector<CapabilityEntry>& capability) {
  Resolved r;
  for (const auto& entry : capability) {
    GrantScope inline_scope;
    if (!entry.allow.empty()) inline_scope = Json(entry.allow);
    for (const auto& p : resolve_reference(cat, entry.reference)) {
      std::string plugin = table_plugin_name(p.plugin);
      for (const auto& cmd : p.entry->commands_allowed) r.allowed[command_key(plugin, cmd)].push_back(inline_scope);
      for (const auto& cmd : p.entry->commands_denied) r.denied[command_key(plugin, cmd)].push_back(inline_scope);
      // A permission without commands contributes its scope, and the entry's, to the plug-in's
      // global scope.
      if (p.entry->commands_allowed.empty() && p.entry->commands_denied.empty()) {
        auto& g = r.global.try_emplace(plugin, Json::array()).first->second;
        if (p.entry->scope_allowed) {
          for (const auto& s : *p.entry->scope_allowed) g.push_back(s);
        }
        for (const auto& s : entry.allow) g.push_back(s);
        if (g.empty()) r.global.erase(plugin);
      }
    }
  }
  return r;
}

std::map<std::string, std::vector<GrantScope>> table_grants(
    const PermissionTable& t, const std::map<std::string, std::vector<CommandGrant>, std::less<>>& m) {
  std::map<std::string, std::vector<GrantScope>> out;
  for (const auto& [key, grants] : m) {
    for (const auto& g : grants) {
      GrantScope s;
      if (g.scope_id) s = Json(t.command_scopes.at(*g.scope_id).allowed);
      out[key].push_back(s);
    }
  }
  return out;
}

TEST(PermissionCrossCheck, MainCapabilityResolvesToExactlyTheTableKeys) {
  const auto& table = permission_table();
  Resolved r = resolve_capability(permission_catalogue(), main_capability());

  std::vector<std::string> resolved_keys, table_keys;
  for (const auto& [k, g] : r.allowed) resolved_keys.push_back(k);
  for (const auto& [k, g] : table.allowed_commands) table_keys.push_back(k);
  EXPECT_EQ(resolved_keys, table_keys);
  EXPECT_EQ(resolved_keys.size(), 127u);
  EXPECT_TRUE(r.denied.empty());
  EXPECT_TRUE(table.denied_commands.empty());
}

TEST(PermissionCrossCheck, GrantsAndScopesAgreeWithTheCatalogue) {
  const auto& table = permission_table();
  Resolved r = resolve_capability(permission_catalogue(), main_capability());
  EXPECT_EQ(r.allowed, table_grants(table, table.allowed_commands));

  std::map<std::string, Json> table_global;
  for (const auto& [plugin, scope] : table.global_scopes) {
    table_global[plugin] = Json(scope.allowed);
    EXPECT_TRUE(scope.denied.empty()) << plugin;
  }
  EXPECT_EQ(r.global, table_global);
}

TEST(PermissionCrossCheck, TableGrantsNothingTheCatalogueLacks) {
  // Every key's command word is allowed by some permission of its plug-in's manifest.
  const auto& cat = permission_catalogue();
  for (const auto& [key, grants] : permission_table().allowed_commands) {
    auto bar = key.find('|');
    std::string plugin = key.substr(7, bar - 7), word = key.substr(bar + 1);
    const auto* m = cat.find(plugin);
    if (m == nullptr) m = cat.find("core:" + plugin);
    ASSERT_NE(m, nullptr) << key;
    bool found = false;
    for (const auto& [id, e] : m->permissions) {
      for (const auto& c : e.commands_allowed) found = found || c == word;
    }
    EXPECT_TRUE(found) << key;
  }
}

}  // namespace
}  // namespace tessaverdin::context
