// Layout of the catalogue's constant data. The definitions are generated at build time from
// data/permission_catalogue.txt (gen/permission_catalogue_gen.cpp): manifests in ascending byte
// order of their names, each manifest's permissions and sets in ascending byte order of their
// identifiers, command words, scope entries and set members in their stored order. Every list is
// a [first, first + count) slice of one of the flat arrays below.
#pragma once

#include <cstdint>
#include <span>
#include <string_view>

namespace tessaverdin::context::catalogue_data {

struct Slice {
  std::uint32_t first = 0;
  std::uint32_t count = 0;
};

// One scope entry: a JSON object with the single text member `member` ("url" or "path").
struct ScopeEntryData {
  std::string_view member;
  std::string_view value;
};

struct PermissionData {
  std::string_view identifier;
  Slice allowed;           // into words()
  Slice denied;            // into words()
  bool has_scope_allowed;  // absent versus an (unused) empty list
  Slice scope_allowed;     // into scope_entries()
};

struct GroupData {
  std::string_view identifier;
  Slice members;  // into words()
};

struct ManifestData {
  std::string_view name;
  GroupData default_set;
  Slice permissions;  // into permissions()
  Slice sets;         // into sets()
};

std::span<const ManifestData> manifests();
std::span<const PermissionData> permissions();
std::span<const GroupData> sets();
std::span<const std::string_view> words();
std::span<const ScopeEntryData> scope_entries();

}  // namespace tessaverdin::context::catalogue_data
