#include "search/session_chunks.hpp"

#include <sys/stat.h>

#include <unordered_map>

#include "common/fs.hpp"
#include "common/text.hpp"
#include "store/sessions.hpp"

namespace tessaverdin::search {

namespace fs = std::filesystem;

namespace {

// The last member of that name (a repeated key keeps its last value, as in a generic value).
const JsonNode* member(const JsonNode& v, std::string_view key) {
  if (v.kind() != JsonNode::Kind::Object) return nullptr;
  auto members = v.members();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key() == key) return &it->value();
  }
  return nullptr;
}

std::optional<std::string_view> string_member(const JsonNode& v, std::string_view key) {
  const JsonNode* m = member(v, key);
  if (m == nullptr || m->kind() != JsonNode::Kind::String) return std::nullopt;
  return m->string();
}

std::string string_or_empty(const JsonNode& v, std::string_view key) {
  return std::string(string_member(v, key).value_or(std::string_view()));
}

// A number written as a non-negative integer within 64 bits; anything else is 0.
std::uint64_t unsigned_or_zero(const JsonNode* v) {
  return v != nullptr && v->kind() == JsonNode::Kind::UInt ? v->uint_value() : 0;
}

// A position (page, milliseconds): none when the member is absent or null, so that a given 0
// is told apart from no value.
std::optional<std::uint64_t> position(const JsonNode* v) {
  if (v == nullptr || v->kind() == JsonNode::Kind::Null) return std::nullopt;
  return unsigned_or_zero(v);
}

// The strings come from our parser and are valid UTF-8.
std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

bool exists(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

std::optional<std::uint64_t> mtime_seconds(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

std::optional<JsonDocument> read_json_file(const fs::path& p) {
  try {
    std::string bytes = read_regular_file(p);
    return parse_json_document(bytes);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<JsonDocument> parse_json_lines(std::string_view text) {
  std::vector<JsonDocument> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line) || trim_unicode(line).empty()) continue;
    try {
      out.push_back(parse_json_document(line));
    } catch (...) {
      // A line being appended right now, or damaged: it contributes nothing.
    }
  }
  return out;
}

std::vector<ReplayedAnnotation> replay_annotations(const std::vector<JsonDocument>& events) {
  std::unordered_map<std::string, ReplayedAnnotation> alive;
  std::vector<std::string> order;
  for (const auto& doc : events) {
    const JsonNode& ev = doc.root();
    auto t = string_member(ev, "t");
    if (!t) continue;
    if (*t == "slide_annotation") {
      std::string id(string_member(ev, "annotation_id").value_or(""));
      if (id.empty()) continue;
      ReplayedAnnotation a;
      a.kind = string_or_empty(ev, "kind");
      a.document_id = string_or_empty(ev, "document_id");
      a.slide_page = position(member(ev, "slide_page"));
      a.timestamp_ms = position(member(ev, "timestamp_ms"));
      if (const JsonNode* g = member(ev, "geometry")) a.content = string_or_empty(*g, "content");
      auto it = alive.find(id);
      if (it == alive.end()) {
        order.push_back(id);
        alive.emplace(id, std::move(a));
      } else {
        it->second = std::move(a);
      }
    } else if (*t == "slide_annotation_update") {
      auto id = string_member(ev, "annotation_id");
      if (!id) continue;
      auto it = alive.find(std::string(*id));
      if (it == alive.end()) continue;
      if (const JsonNode* g = member(ev, "geometry")) {
        if (auto content = string_member(*g, "content")) it->second.content = std::string(*content);
      }
    } else if (*t == "slide_annotation_delete") {
      if (auto id = string_member(ev, "annotation_id")) alive.erase(std::string(*id));
    }
  }
  // An id listed twice (created, deleted, created again) yields its record at its first place
  // only: the record is taken out there.
  std::vector<ReplayedAnnotation> out;
  for (const auto& id : order) {
    auto it = alive.find(id);
    if (it == alive.end()) continue;
    out.push_back(std::move(it->second));
    alive.erase(it);
  }
  return out;
}

SessionChunks collect_session_chunks(const fs::path& session_folder, const std::string& course) {
  SessionChunks sc;
  sc.entry.course = course;
  struct stat st {};

  fs::path events = session_folder / "events.jsonl";
  if (exists(events, st)) {
    sc.entry.events_mtime = mtime_seconds(st);
    std::string text;
    try {
      text = read_regular_file(events);
    } catch (...) {
    }
    std::vector<JsonDocument> values = parse_json_lines(text);
    for (const auto& doc : values) {
      const JsonNode& v = doc.root();
      auto t = string_member(v, "t");
      if (!t || *t != "transcript") continue;
      std::string body = trimmed(string_or_empty(v, "text"));
      if (body.empty()) continue;
      sc.chunks.push_back({ChunkKind::transcript, std::move(body), "", std::nullopt, position(member(v, "timestamp_ms"))});
      ++sc.transcript_chunks;
    }
    for (auto& a : replay_annotations(values)) {
      ChunkKind kind;
      if (a.kind == "highlight") {
        kind = ChunkKind::highlight;
      } else if (a.kind == "text") {
        kind = ChunkKind::note;
      } else {
        continue;
      }
      std::string body = trimmed(a.content);
      if (body.empty()) continue;
      sc.chunks.push_back({kind, std::move(body), std::move(a.document_id), a.slide_page, a.timestamp_ms});
      ++sc.annotation_chunks;
    }
  }

  fs::path meta = session_folder / "session.json";
  if (exists(meta, st)) {
    std::optional<JsonDocument> record = read_json_file(meta);
    const JsonNode* docs = record ? member(record->root(), "documents") : nullptr;
    if (docs != nullptr && docs->kind() == JsonNode::Kind::Array) {
      for (const auto& d : docs->items()) {
        std::string id = string_or_empty(d, "id");
        auto pdf = string_member(d, "pdf_filename");
        if (!pdf || !store::is_plain_file_name(*pdf)) continue;
        fs::path sidecar = session_folder / (std::string(*pdf) + ".text.json");
        if (!exists(sidecar, st)) continue;
        if (auto t = mtime_seconds(st)) {
          sc.entry.docs_mtime[id] = *t;
        } else {
          sc.entry.docs_mtime.erase(id);
        }
        std::optional<JsonDocument> text = read_json_file(sidecar);
        const JsonNode* pages = text ? member(text->root(), "pages") : nullptr;
        if (pages == nullptr || pages->kind() != JsonNode::Kind::Array) continue;
        for (const auto& page : pages->items()) {
          std::string body = trimmed(string_or_empty(page, "text"));
          if (body.empty()) continue;
          sc.chunks.push_back({ChunkKind::slide, std::move(body), id, position(member(page, "index")), std::nullopt});
          ++sc.slide_chunks;
        }
      }
    }
  }
  sc.entry.chunk_count = sc.chunks.size();
  return sc;
}

}  // namespace tessaverdin::search
