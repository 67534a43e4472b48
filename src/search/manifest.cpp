/*
 * Converts the build manifest to and from JSON and turns it into the status record. write_manifest
 * builds an ordered object key by key and pretty-prints it. deserialize_manifest parses the bytes,
 * lets a RecordReader match named fields to slots in the order of its field list, then reads each
 * slot, reading session entries the same way. status_from_manifest copies the counts, and
 * index_status_to_json writes them with null for an absent timestamp.
 */
#include "search/manifest.hpp"

#include "common/json_record.hpp"

namespace tessaverdin::search {

namespace {

// Keys come out in the order assigned here; a missing events_mtime is written as null rather than
// left out.
OrderedJson session_entry_to_json(const SessionEntry& e) {
  OrderedJson o = OrderedJson::object();
  o["course"] = e.course;
  o["events_mtime"] = e.events_mtime ? OrderedJson(*e.events_mtime) : OrderedJson(nullptr);
  OrderedJson docs = OrderedJson::object();
  for (const auto& [id, t] : e.docs_mtime) docs[id] = t;
  o["docs_mtime"] = std::move(docs);
  o["chunk_count"] = e.chunk_count;
  return o;
}

void require_map(const JsonNode& v) {
  if (v.kind() != JsonNode::Kind::Object) throw_invalid_type(v, "a map");
}

// Slot indexes follow the field list below. Slot 1, events_mtime, may be absent (null slot) or
// JSON null, and both leave the optional empty.
SessionEntry read_session_entry(const JsonNode& node) {
  static const RecordReader reader(
      "SessionEntry", {{"course", true}, {"events_mtime", false}, {"docs_mtime", true}, {"chunk_count", true}});
  auto slots = reader.read(node);
  SessionEntry e;
  e.course = read_string(*slots[0]);
  if (slots[1] != nullptr && slots[1]->kind() != JsonNode::Kind::Null) e.events_mtime = read_u64(*slots[1]);
  // docs_mtime must be an object; each member key becomes a document id, and a repeated key
  // overwrites the earlier value.
  require_map(*slots[2]);
  for (const auto& m : slots[2]->members()) e.docs_mtime[std::string(m.key())] = read_u64(m.value());
  e.chunk_count = read_u64(*slots[3]);
  return e;
}

}  // namespace

std::string write_manifest(const Manifest& m) {
  OrderedJson o = OrderedJson::object();
  o["schema_version"] = m.schema_version;
  o["last_built_at"] = m.last_built_at ? OrderedJson(*m.last_built_at) : OrderedJson(nullptr);
  OrderedJson sessions = OrderedJson::object();
  for (const auto& [key, entry] : m.sessions) sessions[key] = session_entry_to_json(entry);
  o["sessions"] = std::move(sessions);
  o["total_chunks"] = m.total_chunks;
  o["transcript_chunks"] = m.transcript_chunks;
  o["slide_chunks"] = m.slide_chunks;
  o["annotation_chunks"] = m.annotation_chunks;
  return to_pretty(o);
}

Manifest deserialize_manifest(std::string_view bytes) {
  // The flag marks a required field. A manifest without last_built_at or annotation_chunks still
  // reads.
  static const RecordReader reader("Manifest", {{"schema_version", true},
                                                {"last_built_at", false},
                                                {"sessions", true},
                                                {"total_chunks", true},
                                                {"transcript_chunks", true},
                                                {"slide_chunks", true},
                                                {"annotation_chunks", false}});
  JsonDocument doc = parse_json_document(bytes);
  auto slots = reader.read(doc.root());
  Manifest m;
  m.schema_version = read_u32(*slots[0]);
  m.last_built_at = read_optional_string(slots[1]);
  require_map(*slots[2]);
  // A repeated session key keeps its later entry, as a map would.
  for (const auto& member : slots[2]->members()) {
    m.sessions[std::string(member.key())] = read_session_entry(member.value());
  }
  m.total_chunks = read_u64(*slots[3]);
  m.transcript_chunks = read_u64(*slots[4]);
  m.slide_chunks = read_u64(*slots[5]);
  // When annotation_chunks is absent, the count keeps its default of 0.
  if (slots[6] != nullptr) m.annotation_chunks = read_u64(*slots[6]);
  return m;
}

IndexStatus status_from_manifest(const Manifest& m) {
  IndexStatus s;
  s.built = true;
  s.schema_version = m.schema_version;
  s.total_chunks = m.total_chunks;
  s.transcript_chunks = m.transcript_chunks;
  s.slide_chunks = m.slide_chunks;
  s.annotation_chunks = m.annotation_chunks;
  // Counts session entries, not chunks: three session folders give 3 whatever their chunk counts.
  s.sessions_indexed = m.sessions.size();
  s.last_built_at = m.last_built_at;
  return s;
}

OrderedJson index_status_to_json(const IndexStatus& s) {
  OrderedJson o = OrderedJson::object();
  o["built"] = s.built;
  o["schema_version"] = s.schema_version;
  o["total_chunks"] = s.total_chunks;
  o["transcript_chunks"] = s.transcript_chunks;
  o["slide_chunks"] = s.slide_chunks;
  o["annotation_chunks"] = s.annotation_chunks;
  o["sessions_indexed"] = s.sessions_indexed;
  o["last_built_at"] = s.last_built_at ? OrderedJson(*s.last_built_at) : OrderedJson(nullptr);
  return o;
}

}  // namespace tessaverdin::search
