// SessionMeta: the record of one session, stored as session.json in the session folder and
// returned to the front end. Two forms share one key order (declaration order): the pretty file
// and the compact command result. The reader is strict about types and repeated keys but
// tolerant of unknown keys and of the optional trailing fields.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "common/rfc3339.hpp"
#include "common/time.hpp"
#include "store/document.hpp"
#include "store/session_layout.hpp"

namespace tessaverdin::store {

struct SessionMeta {
  std::string session_id;
  std::string course;
  std::string date;      // "%Y-%m-%d", local
  ZonedTime created_at;  // held in the local zone
  std::string audio_file;
  std::vector<Document> documents;
  std::string uuid;  // empty in records that never had one
  std::string name;

  bool operator==(const SessionMeta&) const = default;
};

OrderedJson session_meta_to_json(const SessionMeta& m);
// The text of session.json: two-space indent, no final newline.
std::string session_meta_to_pretty_json(const SessionMeta& m);
// The compact form of a command result.
std::string serialize_session_meta(const SessionMeta& m);
// Reads a record from the bytes of a session.json; `created_at` is re-expressed in the machine's
// local zone. Throws JsonError ("... at line L column C").
SessionMeta deserialize_session_meta(std::string_view bytes);

// <session folder>/session.json read whole and parsed. Throws Error (OS text) or JsonError.
SessionMeta read_session(const std::filesystem::path& session_dir);
// Replaces <session folder>/session.json atomically with the pretty form. Throws Error "writing
// {path of session.json}" with the cause (the OS error, or the data folder's refusal) kept.
void write_session(const std::filesystem::path& session_dir, const SessionMeta& m);

// A new 36-character identifier in the RFC 4122 layout (version 4, variant 10). Not random:
// identifiers differ because the clock, the process id and a process-wide counter differ.
std::string generate_uuid();
// The identifier made from a clock reading, a process id and a counter value.
std::string uuid_from_parts(SystemTime now, std::uint64_t pid, std::uint64_t counter);

}  // namespace tessaverdin::store
