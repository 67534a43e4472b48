// The index's shared vocabulary: where it lives (`.index` in the data root, the engine folder
// `.index/xapian` and `manifest.json` beside it), the chunk kinds, and how the seven fields of a
// chunk map onto a Xapian document. Both programs use exactly these names and encodings; nothing
// here touches the disk or the engine.
//
// Field mapping (engine format kIndexFormatVersion):
//   course, session_id, source, doc_id  boolean terms with the one-letter prefixes below (no wdf,
//                                       no positions); values too long for a term are hashed
//   text                                one term per word of the index's word rule (words.hpp),
//                                       with its position; no stemming
//   all seven values                    stored exactly in the document data (encode_chunk_data)
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaverdin::search {

// The schema version that manifest.json records and the status reports.
inline constexpr std::uint32_t kSchemaVersion = 2;
// Version of the field mapping above, stored in the engine's metadata. A reader refuses an
// index of another version (its terms would not be the ones a query looks for) until the next
// build replaces it. 3: words split by the index's own word rule.
inline constexpr std::uint32_t kIndexFormatVersion = 3;
inline constexpr std::string_view kSchemaMetadataKey = "tessaverdin.schema_version";

inline constexpr std::string_view kIndexDirName = ".index";
// The engine folder: one path component inside the index folder, the same in both programs.
inline constexpr std::string_view kEngineDirName = "xapian";
inline constexpr std::string_view kManifestFileName = "manifest.json";

enum class ChunkKind { transcript = 0, slide = 1, highlight = 2, note = 3 };
inline constexpr ChunkKind kAllChunkKinds[] = {ChunkKind::transcript, ChunkKind::slide, ChunkKind::highlight,
                                               ChunkKind::note};
std::string_view chunk_kind_name(ChunkKind k);
// Exact, case-sensitive match of the four words.
std::optional<ChunkKind> chunk_kind_from_name(std::string_view word);

// The term prefixes of the four boolean fields, and their names in the query language
// (`course:Algebra` filters by course).
struct IndexFields {
  static constexpr std::string_view course = "C";
  static constexpr std::string_view session_id = "S";
  static constexpr std::string_view source = "K";
  static constexpr std::string_view doc_id = "D";
};

// The boolean term of one field value. Values of up to kMaxExactTermValue bytes are used as
// they are; longer ones keep their first kMaxExactTermValue bytes and get a 128-bit hash of the
// whole value appended, which keeps the term under the engine's 245-byte limit. Hashed terms
// are always longer than exact ones, so the two forms never collide.
inline constexpr std::size_t kMaxExactTermValue = 200;
std::string boolean_term(std::string_view prefix, std::string_view value);

// The seven stored values of one chunk. `page` and `timestamp_ms` are none when the chunk kind
// has no such value or its source gave none; a given 0 stays 0.
struct ChunkData {
  std::string course;
  std::string session_id;
  std::string source;
  std::string doc_id;
  std::optional<std::uint64_t> page;
  std::optional<std::uint64_t> timestamp_ms;
  std::string text;

  bool operator==(const ChunkData&) const = default;
};

// Compact binary form kept as the document data.
std::string encode_chunk_data(const ChunkData& d);
// Never fails: a value that is missing or cut off reads as empty text or none, so a damaged
// record still yields what it holds.
ChunkData decode_chunk_data(std::string_view bytes);

// <home>/Tessaverdin/.index; creates nothing. Throws Error "no home directory".
std::filesystem::path index_dir();
// <index dir>/manifest.json; creates nothing. Throws Error "no home directory".
std::filesystem::path manifest_path();
// <index dir>/xapian.
std::filesystem::path engine_dir(const std::filesystem::path& index_folder);

}  // namespace tessaverdin::search
