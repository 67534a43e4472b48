// Builds the permission catalogue from its generated constant data, and its read operations.
#include "context/permission_catalogue.hpp"

#include <set>

#include <fmt/format.h>

#include "context/permission_catalogue_data.hpp"

namespace tessaverdin::context {

namespace data = catalogue_data;

namespace {

// Copies the slice's words out of the flat words() array, in stored order.
std::vector<std::string> words_of(data::Slice s) {
  auto all = data::words().subspan(s.first, s.count);
  return {all.begin(), all.end()};
}

PermissionGroup group_of(const data::GroupData& g) {
  // The description stays empty because the constant group data carries none.
  return PermissionGroup{std::string(g.identifier), std::string(), words_of(g.members)};
}

// Only the identifier, the command lists and the allowed scope are filled; version, description,
// denied scope and platforms stay absent.
PermissionEntry entry_of(const data::PermissionData& p) {
  PermissionEntry e;
  e.identifier = std::string(p.identifier);
  e.commands_allowed = words_of(p.allowed);
  e.commands_denied = words_of(p.denied);
  if (p.has_scope_allowed) {
    std::vector<Json> scope;
    for (const auto& s : data::scope_entries().subspan(p.scope_allowed.first, p.scope_allowed.count)) {
      // Each scope entry becomes a JSON object with one text member, keyed by the entry's member
      // name.
      scope.push_back(Json{{std::string(s.member), std::string(s.value)}});
    }
    e.scope_allowed = std::move(scope);
  }
  return e;
}

}  // namespace

const PermissionEntry* PluginPermissions::find_permission(std::string_view identifier) const {
  auto it = permissions.find(identifier);
  return it == permissions.end() ? nullptr : &it->second;
}

const PermissionGroup* PluginPermissions::find_set(std::string_view identifier) const {
  // The default set is checked first, so a named set called "default" in permission_sets is never
  // found here.
  if (identifier == "default") return default_set ? &*default_set : nullptr;
  auto it = permission_sets.find(identifier);
  return it == permission_sets.end() ? nullptr : &it->second;
}

const PluginPermissions* PermissionCatalogue::find(std::string_view plugin) const {
  auto it = manifests_.find(plugin);
  return it == manifests_.end() ? nullptr : &it->second;
}

const PermissionEntry* PermissionCatalogue::find_permission(std::string_view plugin,
                                                            std::string_view identifier) const {
  const auto* m = find(plugin);
  return m ? m->find_permission(identifier) : nullptr;
}

const PermissionGroup* PermissionCatalogue::find_set(std::string_view plugin, std::string_view identifier) const {
  const auto* m = find(plugin);
  return m ? m->find_set(identifier) : nullptr;
}

std::vector<ResolvedPermission> PermissionCatalogue::expand_set(std::string_view plugin,
                                                                std::string_view identifier) const {
  auto top = manifests_.find(plugin);
  if (top == manifests_.end() || top->second.find_set(identifier) == nullptr) {
    throw Error(fmt::format("unknown permission set {}:{}", plugin, identifier));
  }
  std::vector<ResolvedPermission> out;
  // Keyed by entry address, so a permission reached through two sets appears only at its first
  // place.
  std::set<const PermissionEntry*> listed;
  // Sets already entered; the generator refuses sets that contain themselves, and this guard keeps
  // a set reached twice from being expanded twice.
  std::set<const PermissionGroup*> entered;

  auto walk = [&](auto& self, const std::string& manifest, const PluginPermissions& m,
                  const PermissionGroup& g) -> void {
    if (!entered.insert(&g).second) return;
    for (const auto& member : g.permissions) {
      if (const auto* e = m.find_permission(member)) {
        // The plug-in name stored in each result is a view of the catalogue's own map key, so it
        // stays valid as long as the catalogue does.
        if (listed.insert(e).second) out.push_back({manifest, e});
        continue;
      }
      if (const auto* inner = m.find_set(member)) {
        self(self, manifest, m, *inner);
        continue;
      }
      // A member that is neither a permission nor a set of its own manifest is tried as
      // "<manifest>:<set>". It is split at the last colon, so the manifest part may itself contain
      // colons.
      auto colon = member.rfind(':');
      if (colon != std::string::npos) {
        auto other = manifests_.find(std::string_view(member).substr(0, colon));
        if (other != manifests_.end()) {
          if (const auto* inner = other->second.find_set(std::string_view(member).substr(colon + 1))) {
            self(self, other->first, other->second, *inner);
            continue;
          }
        }
      }
      // Throwing here discards any results gathered so far.
      throw Error(fmt::format("permission {} of set {}:{} resolves to nothing", member, manifest, g.identifier));
    }
  };
  walk(walk, top->first, top->second, *top->second.find_set(identifier));
  return out;
}

PermissionCatalogue build_permission_catalogue() {
  PermissionCatalogue::Map map;
  const auto all_permissions = data::permissions();
  const auto all_sets = data::sets();
  for (const auto& md : data::manifests()) {
    PluginPermissions pp;
    // Every built manifest gets a default set, so find_set(plugin, "default") always finds one in
    // this catalogue.
    pp.default_set = group_of(md.default_set);
    for (const auto& p : all_permissions.subspan(md.permissions.first, md.permissions.count)) {
      // Hinting at end() keeps each insert cheap because the data lists identifiers in ascending
      // order; out-of-order data would still insert correctly.
      pp.permissions.emplace_hint(pp.permissions.end(), std::string(p.identifier), entry_of(p));
    }
    for (const auto& s : all_sets.subspan(md.sets.first, md.sets.count)) {
      pp.permission_sets.emplace_hint(pp.permission_sets.end(), std::string(s.identifier), group_of(s));
    }
    map.emplace_hint(map.end(), std::string(md.name), std::move(pp));
  }
  return PermissionCatalogue(std::move(map));
}

const PermissionCatalogue& permission_catalogue() {
  // A function-local static is built once, on the first call, with thread-safe initialisation, and
  // lives until the program exits.
  static const PermissionCatalogue catalogue = build_permission_catalogue();
  return catalogue;
}

}  // namespace tessaverdin::context
