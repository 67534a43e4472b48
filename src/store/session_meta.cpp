/*
 * Turns a SessionMeta into ordered JSON and back, reads and atomically rewrites session.json, and
 * makes session identifiers. session_meta_to_json fixes the key order, and both the pretty file
 * text and the compact command result are built from it. deserialize_session_meta reads fields by
 * position from a shared RecordReader. generate_uuid feeds the clock, the process id and a
 * process-wide counter to uuid_from_parts.
 */
#include "store/session_meta.hpp"

#include <atomic>

#include "common/error.hpp"
#include "common/json_record.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"
#include "store/config.hpp"

namespace tessaverdin::store {

namespace {

ZonedTime read_created_at(const JsonNode& v) {
  if (v.kind() != JsonNode::Kind::String) throw_invalid_type(v, "an RFC 3339 date and time string");
  try {
    return to_local_zone(parse_rfc3339(v.string()));
  } catch (const JsonError&) {
    throw;
  } catch (const Error& e) {
    throw JsonError(e.text(), v.end());
  }
}

std::vector<Document> read_documents(const JsonNode& v) {
  if (v.kind() != JsonNode::Kind::Array) throw_invalid_type(v, "a sequence");
  std::vector<Document> out;
  out.reserve(v.items().size());
  for (const auto& item : v.items()) out.push_back(document_from_node(item));
  return out;
}

// Shared by every thread of the process; fetch_add gives each call its own value, starting at 0.
std::atomic<std::uint64_t> g_uuid_counter{0};

// Called here only with r = 31; r must stay between 1 and 63, because shifting a 64-bit value by
// 64 is undefined.
std::uint64_t rotl(std::uint64_t x, int r) { return (x << r) | (x >> (64 - r)); }

}  // namespace

OrderedJson session_meta_to_json(const SessionMeta& m) {
  OrderedJson o = OrderedJson::object();
  o["session_id"] = m.session_id;
  o["course"] = m.course;
  o["date"] = m.date;
  o["created_at"] = format_rfc3339(m.created_at);
  o["audio_file"] = m.audio_file;
  OrderedJson docs = OrderedJson::array();
  for (const auto& d : m.documents) docs.push_back(document_to_json(d));
  o["documents"] = std::move(docs);
  o["uuid"] = m.uuid;
  o["name"] = m.name;
  return o;
}

std::string session_meta_to_pretty_json(const SessionMeta& m) { return to_pretty(session_meta_to_json(m)); }

std::string serialize_session_meta(const SessionMeta& m) { return to_compact(session_meta_to_json(m)); }

SessionMeta deserialize_session_meta(std::string_view bytes) {
  // Built once and reused. Fields marked false may be absent and then leave a null slot in the
  // result, which the reads below test before use.
  static const RecordReader reader("SessionMeta",
                                   {{"session_id"},
                                    {"course"},
                                    {"date"},
                                    {"created_at"},
                                    {"audio_file"},
                                    {"documents", false},
                                    {"uuid", false},
                                    {"name", false}},
                                   5);
  JsonDocument doc = parse_json_document(bytes);
  auto s = reader.read(doc.root());
  SessionMeta m;
  m.session_id = read_string(*s[0]);
  m.course = read_string(*s[1]);
  m.date = read_string(*s[2]);
  m.created_at = read_created_at(*s[3]);
  m.audio_file = read_string(*s[4]);
  if (s[5] != nullptr) m.documents = read_documents(*s[5]);
  if (s[6] != nullptr) m.uuid = read_string(*s[6]);
  if (s[7] != nullptr) m.name = read_string(*s[7]);
  return m;
}

SessionMeta read_session(const std::filesystem::path& session_dir) {
  return deserialize_session_meta(platform::read_regular_file(session_dir / kSessionFileName));
}

void write_session(const std::filesystem::path& session_dir, const SessionMeta& m) {
  const std::string bytes = session_meta_to_pretty_json(m);
  try {
    platform::atomic_replace(open_data_folder(session_dir), kSessionFileName, bytes);
  } catch (const Error& e) {
    // "No space left on device" alone does not say which file of which session was not saved.
    throw Error::showing_cause("writing " + path_to_text(session_dir / kSessionFileName), e);
  }
}

std::string uuid_from_parts(SystemTime now, std::uint64_t pid, std::uint64_t counter) {
  auto since = now.time_since_epoch();
  std::uint64_t a = 0;
  // A clock reading before the epoch leaves a at 0, so the identifier then rests only on the
  // process id and the counter.
  if (since.count() >= 0) {
    auto secs = std::chrono::duration_cast<std::chrono::seconds>(since);
    auto sub = std::chrono::duration_cast<std::chrono::nanoseconds>(since - secs);
    std::uint64_t ns =
        static_cast<std::uint64_t>(secs.count()) * 1'000'000'000ULL + static_cast<std::uint64_t>(sub.count());
    a = ns * 0x5851F42D4C957F2DULL;
  }
  std::uint64_t x = a + pid + counter;
  unsigned char b[16];
  for (int i = 0; i < 6; ++i) b[i] = static_cast<unsigned char>(x >> (56 - 8 * i));
  // The high nibble 4 marks version 4. Bytes 0 to 5 hold x's top 48 bits, and this nibble and byte
  // 7 take its bits 8 to 11 and 0 to 7.
  b[6] = static_cast<unsigned char>(0x40 | ((x >> 8) & 0x0F));
  b[7] = static_cast<unsigned char>(x);
  std::uint64_t y = rotl(x * 0x9E3779B97F4A7C15ULL, 31);
  // Forces the top two bits to 10 for the variant and keeps y's bits 56 to 61; the loop below
  // fills bytes 9 to 15 with y's bits 48 down to 0.
  b[8] = static_cast<unsigned char>(0x80 | ((y >> 56) & 0x3F));
  for (int j = 0; j < 7; ++j) b[9 + j] = static_cast<unsigned char>(y >> (48 - 8 * j));

  static const char* kHex = "0123456789abcdef";
  std::string out;
  out.reserve(36);
  for (int i = 0; i < 16; ++i) {
    // Dashes before bytes 4, 6, 8 and 10 give the 8-4-4-4-12 groups: 32 hex digits plus 4 dashes
    // make 36 characters.
    if (i == 4 || i == 6 || i == 8 || i == 10) out.push_back('-');
    out.push_back(kHex[b[i] >> 4]);
    out.push_back(kHex[b[i] & 0x0F]);
  }
  return out;
}

std::string generate_uuid() {
  SystemTime now = std::chrono::system_clock::now();
  std::uint64_t n = g_uuid_counter.fetch_add(1);
  return uuid_from_parts(now, platform::process_id(), n);
}

}  // namespace tessaverdin::store
