#include "mcp/lib/session_cache.hpp"

#include "common/error.hpp"
#include "common/json.hpp"
#include "mcp/lib/data.hpp"
#include "store/session_meta.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

namespace {

// A value pretty-printed one level down, as it stands inside a pretty array: every line after
// the first indented by two more spaces. JSON text holds a line break only between tokens (one
// inside a string is escaped), so this is exactly the writer's own nesting.
std::string as_array_element(const Json& v) {
  std::string flat = to_pretty(v);
  std::string out;
  out.reserve(flat.size() + flat.size() / 8);
  for (char c : flat) {
    out.push_back(c);
    if (c == '\n') out.append("  ");
  }
  return out;
}

}  // namespace

void SessionCache::begin_walk() {
  for (auto& [key, entry] : entries_) entry.visited = false;
}

const SessionRecord* SessionCache::record(const fs::path& session_dir) {
  fs::path file = session_dir / store::kSessionFileName;
  platform::FileStatus st = platform::status(file);
  if (!st.exists()) {
    entries_.erase(file.native());
    return nullptr;
  }
  platform::FileIdentity id = st.identity();
  auto it = entries_.find(file.native());
  if (it != entries_.end() && it->second.id == id) {
    it->second.visited = true;
    return it->second.record ? &*it->second.record : nullptr;
  }
  // The identity is taken before the read: a record that changes meanwhile no longer matches it
  // and is read again next time.
  ++reads_;
  std::string bytes;
  try {
    bytes = read_file_bytes(file);
  } catch (const Error&) {
    entries_.erase(file.native());
    return nullptr;
  }
  Entry entry;
  entry.id = id;
  entry.visited = true;
  try {
    Json v = parse_json_value(bytes);
    entry.record = SessionRecord{std::string(string_member(v, "date").value_or("")), as_array_element(v)};
  } catch (const Error&) {
    // A broken record is not listed, until it changes.
  }
  auto [pos, inserted] = entries_.insert_or_assign(file.native(), std::move(entry));
  return pos->second.record ? &*pos->second.record : nullptr;
}

void SessionCache::drop_unvisited() {
  std::erase_if(entries_, [](const auto& kv) { return !kv.second.visited; });
}

SessionCache& server_session_cache() {
  static SessionCache cache;
  return cache;
}

std::string pretty_array_of(const std::vector<const SessionRecord*>& records) {
  if (records.empty()) return "[]";
  std::size_t size = 4;
  for (const SessionRecord* r : records) size += r->element.size() + 4;
  std::string out;
  out.reserve(size);
  out.append("[\n");
  for (std::size_t i = 0; i < records.size(); ++i) {
    if (i != 0) out.append(",\n");
    out.append("  ");
    out.append(records[i]->element);
  }
  out.append("\n]");
  return out;
}

}  // namespace tessaverdin::mcp
