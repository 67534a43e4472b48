#include "search/session_chunks.hpp"

#include "common/text.hpp"
#include "platform/file.hpp"
#include "search/annotation_replay.hpp"
#include "store/events.hpp"
#include "store/session_meta.hpp"
#include "store/sessions.hpp"
#include "store/sidecar.hpp"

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

bool exists(const fs::path& p, platform::FileStatus& st) {
  st = platform::status(p);
  return st.exists();
}

std::optional<std::uint64_t> mtime_seconds(const platform::FileStatus& st) {
  if (st.mtime_seconds < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.mtime_seconds);
}

std::optional<JsonDocument> read_json_file(const fs::path& p) {
  try {
    std::string bytes = platform::read_regular_file(p);
    return parse_json_document(bytes);
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::vector<JsonDocument> parse_json_lines(std::string_view text) {
  std::vector<JsonDocument> out;
  store::for_each_event_line(text, [&](std::string_view line) {
    try {
      out.push_back(parse_json_document(line));
    } catch (...) {
      // A line being appended right now, or damaged: it contributes nothing.
    }
    return true;
  });
  return out;
}

std::vector<ReplayedAnnotation> replay_annotations(const std::vector<JsonDocument>& events) {
  auto string_at = [&](std::size_t i, std::string_view object, std::string_view key) {
    const JsonNode* v = &events[i].root();
    if (!object.empty()) v = member(*v, object);
    return v == nullptr ? std::nullopt : string_member(*v, key);
  };
  std::vector<ReplayedAnnotation> out;
  for (LiveAnnotation& live : search::replay_annotations(events.size(), string_at)) {
    const JsonNode& ev = events[live.created].root();
    out.push_back({string_or_empty(ev, "kind"), string_or_empty(ev, "document_id"), std::move(live.content),
                   position(member(ev, "slide_page")), position(member(ev, "timestamp_ms"))});
  }
  return out;
}

SessionChunks collect_session_chunks(const fs::path& session_folder, const std::string& course) {
  SessionChunks sc;
  sc.entry.course = course;
  platform::FileStatus st;

  if (exists(store::events_path(session_folder), st)) {
    sc.entry.events_mtime = mtime_seconds(st);
    // The log is taken a line at a time: what a session holds here is its chunks' text and the
    // annotations alive so far, never the log or a tree of all its values.
    struct Created {
      std::string kind, document_id;
      std::optional<std::uint64_t> slide_page, timestamp_ms;
    };
    AnnotationReplay<Created> replay;
    std::vector<Chunk> transcripts;
    try {
      store::for_each_logged_line(session_folder, [&](std::string_view line) {
        std::optional<JsonDocument> doc;
        try {
          doc = parse_json_document(line);
        } catch (...) {
          // A line being appended right now, or damaged: it contributes nothing.
          return true;
        }
        const JsonNode& v = doc->root();
        auto t = string_member(v, "t");
        if (!t) return true;
        if (*t == "transcript") {
          std::string body = trimmed(string_or_empty(v, "text"));
          if (!body.empty()) {
            transcripts.push_back(
                {ChunkKind::transcript, std::move(body), "", std::nullopt, position(member(v, "timestamp_ms"))});
          }
          return true;
        }
        replay.add(
            t, string_member(v, "annotation_id"),
            [&](std::string_view object, std::string_view key) {
              const JsonNode* o = member(v, object);
              return o == nullptr ? std::nullopt : string_member(*o, key);
            },
            [&] {
              return Created{string_or_empty(v, "kind"), string_or_empty(v, "document_id"),
                             position(member(v, "slide_page")), position(member(v, "timestamp_ms"))};
            });
        return true;
      });
    } catch (...) {
      // A log that cannot be read gives nothing, as an unreadable file always has.
      transcripts.clear();
      replay = AnnotationReplay<Created>();
    }
    sc.transcript_chunks = transcripts.size();
    sc.chunks = std::move(transcripts);
    for (auto& a : replay.finish()) {
      ChunkKind kind;
      if (a.kept.kind == "highlight") {
        kind = ChunkKind::highlight;
      } else if (a.kept.kind == "text") {
        kind = ChunkKind::note;
      } else {
        continue;
      }
      std::string body = trimmed(a.content);
      if (body.empty()) continue;
      sc.chunks.push_back(
          {kind, std::move(body), std::move(a.kept.document_id), a.kept.slide_page, a.kept.timestamp_ms});
      ++sc.annotation_chunks;
    }
  }

  fs::path meta = session_folder / store::kSessionFileName;
  if (exists(meta, st)) {
    std::optional<JsonDocument> record = read_json_file(meta);
    const JsonNode* docs = record ? member(record->root(), "documents") : nullptr;
    if (docs != nullptr && docs->kind() == JsonNode::Kind::Array) {
      for (const auto& d : docs->items()) {
        std::string id = string_or_empty(d, "id");
        auto pdf = string_member(d, "pdf_filename");
        if (!pdf || !store::is_plain_file_name(*pdf)) continue;
        fs::path sidecar = store::sidecar_text_path(session_folder / *pdf);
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
