/*
 * Implements the shared encodings. Kind words map to ChunkKind by array index. Boolean field
 * values become prefixed terms, with long ones cut short and hashed. Chunk records are written and
 * read as a magic byte followed by varint-length strings and optional varint numbers. The index
 * paths are joined from the data root. encode_chunk_data and decode_chunk_data must keep the same
 * field order, and the decoder stops at the first value it cannot read, returning what it has so
 * far.
 */
#include "search/schema.hpp"

#include <array>

#include "store/config.hpp"

namespace tessaverdin::search {

namespace fs = std::filesystem;

namespace {

// Indexed by the ChunkKind value, so the order must follow the enum's numbering (transcript 0
// through note 3); both chunk_kind_name and chunk_kind_from_name rely on it.
constexpr std::array<std::string_view, 4> kKindNames = {"transcript", "slide", "highlight", "note"};

// FNV-1a over 128 bits: stable across builds and platforms, which a term must be.
std::string hash_hex(std::string_view bytes) {
  using u128 = unsigned __int128;
  const u128 prime = (static_cast<u128>(0x0000000001000000ULL) << 64) | 0x000000000000013BULL;
  u128 h = (static_cast<u128>(0x6c62272e07bb0142ULL) << 64) | 0x62b821756295c58dULL;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= prime;
  }
  static constexpr char kHex[] = "0123456789abcdef";
  // Fills the 32 characters from the last one backward with the low nibble each time, so the most
  // significant nibble comes first and leading zeros are kept; the result is always 32 lower-case
  // hex digits.
  std::string out(32, '0');
  for (int i = 31; i >= 0; --i) {
    out[static_cast<std::size_t>(i)] = kHex[static_cast<unsigned>(h & 0xF)];
    h >>= 4;
  }
  return out;
}

// Record layout: magic byte, then course, session_id, source, doc_id as length-prefixed strings,
// a presence byte (bit 0 page, bit 1 timestamp_ms), the present numbers, and the text.
constexpr char kDataMagic = '\x02';

// Little-endian base 128: seven bits per byte, with the high bit set on every byte but the last.
// For example, 300 becomes 0xAC then 0x02.
void put_varint(std::string& out, std::uint64_t v) {
  while (v >= 0x80) {
    out.push_back(static_cast<char>((v & 0x7F) | 0x80));
    v >>= 7;
  }
  out.push_back(static_cast<char>(v));
}

void put_string(std::string& out, std::string_view s) {
  put_varint(out, s.size());
  out.append(s);
}

struct Cursor {
  std::string_view in;
  std::size_t pos = 0;

  // Reads at most ten bytes (shifts 0 to 63) and returns false when the input ends before a byte
  // without the continuation bit, or when all ten bytes carry it.
  bool varint(std::uint64_t& v) {
    v = 0;
    for (int shift = 0; shift < 64; shift += 7) {
      if (pos >= in.size()) return false;
      auto b = static_cast<unsigned char>(in[pos++]);
      v |= static_cast<std::uint64_t>(b & 0x7F) << shift;
      if ((b & 0x80) == 0) return true;
    }
    return false;
  }
  bool string(std::string& s) {
    std::uint64_t n = 0;
    // Comparing n with the bytes left, rather than adding n to pos, keeps a huge length read from
    // a damaged record from overflowing pos.
    if (!varint(n) || n > in.size() - pos) return false;
    s.assign(in.substr(pos, static_cast<std::size_t>(n)));
    pos += static_cast<std::size_t>(n);
    return true;
  }
};

}  // namespace

std::string_view chunk_kind_name(ChunkKind k) { return kKindNames[static_cast<std::size_t>(k)]; }

std::optional<ChunkKind> chunk_kind_from_name(std::string_view word) {
  for (std::size_t k = 0; k < kKindNames.size(); ++k) {
    if (kKindNames[k] == word) return static_cast<ChunkKind>(k);
  }
  return std::nullopt;
}

std::string boolean_term(std::string_view prefix, std::string_view value) {
  std::string term(prefix);
  // For example, a 250-byte value with prefix C gives C, its first 200 bytes and 32 hex digits,
  // 233 bytes in all; a value of exactly 200 bytes stays unhashed.
  if (value.size() <= kMaxExactTermValue) {
    term.append(value);
    return term;
  }
  term.append(value.substr(0, kMaxExactTermValue));
  term.append(hash_hex(value));
  return term;
}

std::string encode_chunk_data(const ChunkData& d) {
  std::string out;
  out.reserve(16 + d.course.size() + d.session_id.size() + d.source.size() + d.doc_id.size() + d.text.size());
  out.push_back(kDataMagic);
  put_string(out, d.course);
  put_string(out, d.session_id);
  put_string(out, d.source);
  put_string(out, d.doc_id);
  // A present 0 still sets its bit, so it decodes as 0 rather than none.
  out.push_back(static_cast<char>((d.page ? 1 : 0) | (d.timestamp_ms ? 2 : 0)));
  if (d.page) put_varint(out, *d.page);
  if (d.timestamp_ms) put_varint(out, *d.timestamp_ms);
  put_string(out, d.text);
  return out;
}

ChunkData decode_chunk_data(std::string_view bytes) {
  ChunkData d;
  // A record without the magic byte yields a default ChunkData, with every string empty and both
  // numbers none.
  if (bytes.empty() || bytes[0] != kDataMagic) return d;
  Cursor c{bytes, 1};
  if (!c.string(d.course) || !c.string(d.session_id) || !c.string(d.source) || !c.string(d.doc_id)) return d;
  // Each early return keeps the fields read so far, and later ones stay at their defaults.
  if (c.pos >= bytes.size()) return d;
  auto present = static_cast<unsigned char>(bytes[c.pos++]);
  std::uint64_t v = 0;
  if (present & 1) {
    if (!c.varint(v)) return d;
    d.page = v;
  }
  if (present & 2) {
    if (!c.varint(v)) return d;
    d.timestamp_ms = v;
  }
  // The result is ignored: a cut-off text leaves d.text empty while the fields before it stand.
  c.string(d.text);
  return d;
}

fs::path index_dir() { return store::data_root() / kIndexDirName; }

fs::path manifest_path() { return index_dir() / kManifestFileName; }

fs::path engine_dir(const fs::path& index_folder) { return index_folder / kEngineDirName; }

}  // namespace tessaverdin::search
