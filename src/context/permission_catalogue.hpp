// The permission catalogue of the platform plug-ins: per plug-in (and per built-in command group
// of the webview framework) its named permissions, which allow or deny commands and may carry
// scope entries, and its named permission sets, among them the default set.
//
// The catalogue is the vocabulary that a capability would be resolved against. The program adds
// no capability while it runs: every access decision comes from the permission table
// (permission_table.hpp), and nothing here widens or narrows it. Built once from constant data
// generated at build time; read-only afterwards, so any thread may read it without a lock.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tessaverdin::context {

struct PermissionEntry {
  std::optional<std::uint64_t> version;  // never 0 when present
  std::string identifier;
  std::optional<std::string> description;
  std::vector<std::string> commands_allowed;  // bare command words ("set_title")
  std::vector<std::string> commands_denied;
  std::optional<std::vector<Json>> scope_allowed;  // absent, not empty, where a permission has none
  std::optional<std::vector<Json>> scope_denied;
  std::optional<std::vector<std::string>> platforms;  // absent: every platform
};

struct PermissionGroup {
  std::string identifier;
  std::string description;
  // Identifiers of permissions or sets of the same manifest, or "<manifest>:<set>" for a set of
  // another manifest; in stored order.
  std::vector<std::string> permissions;
};

struct PluginPermissions {
  std::optional<PermissionGroup> default_set;
  std::map<std::string, PermissionEntry, std::less<>> permissions;
  std::map<std::string, PermissionGroup, std::less<>> permission_sets;  // sets other than the default
  std::optional<Json> global_scope_schema;

  const PermissionEntry* find_permission(std::string_view identifier) const;
  // "default" finds the default set; any other identifier is looked up among the named sets.
  const PermissionGroup* find_set(std::string_view identifier) const;
};

// One permission reached by expanding a set.
struct ResolvedPermission {
  std::string_view plugin;  // the manifest it belongs to
  const PermissionEntry* entry = nullptr;
};

class PermissionCatalogue {
 public:
  using Map = std::map<std::string, PluginPermissions, std::less<>>;

  PermissionCatalogue() = default;
  explicit PermissionCatalogue(Map manifests) : manifests_(std::move(manifests)) {}

  const Map& manifests() const { return manifests_; }
  const PluginPermissions* find(std::string_view plugin) const;
  const PermissionEntry* find_permission(std::string_view plugin, std::string_view identifier) const;
  const PermissionGroup* find_set(std::string_view plugin, std::string_view identifier) const;

  // The permissions that the set `identifier` of `plugin` stands for, depth first in member
  // order, each listed once (at its first place). A member names a permission of the manifest,
  // else a set of the manifest, else, split at its last ":", a set of another manifest. Throws
  // Error "unknown permission set {plugin}:{identifier}" for a set that does not exist, and
  // "permission {member} of set {plugin}:{set} resolves to nothing" for a member that names
  // nothing (the built-in data has none).
  std::vector<ResolvedPermission> expand_set(std::string_view plugin, std::string_view identifier) const;

 private:
  Map manifests_;
};

// Builds the catalogue from its generated constant data, in one pass.
PermissionCatalogue build_permission_catalogue();
// The catalogue of this program, built on first use.
const PermissionCatalogue& permission_catalogue();

}  // namespace tessaverdin::context
