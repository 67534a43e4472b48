// The strict reader of typed records (.config.json, session.json, sidecars, the manifest) over a
// parsed JsonDocument: which declared fields a value holds, and the field decoders. Its texts
// follow the parser's, with the position of the fault.
#pragma once

#include <cstddef>
#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tessaverdin {

// Strict typed-record reader: exact keys in any order, unknown keys skipped, "duplicate field
// `x`", "missing field `x`", the array form in declaration order ("invalid length N, expected
// struct Name with M elements" when too short, "trailing characters" when too long).
struct RecordField {
  std::string_view name;
  bool required = true;  // a field with a default may be absent
};

class RecordReader {
 public:
  // `min_array_len`: how many leading values the array form needs (defaults to all required
  // fields up to the last required one).
  RecordReader(std::string_view struct_name, std::vector<RecordField> fields,
               std::optional<std::size_t> min_array_len = std::nullopt);

  // One slot per declared field: the value, or nullptr when absent. Throws JsonError.
  std::vector<const JsonNode*> read(const JsonNode& node) const;

  std::string_view struct_name() const { return struct_name_; }

 private:
  std::string struct_name_;
  std::vector<RecordField> fields_;
  std::size_t min_array_len_;
};

// Field decoders for records, throwing JsonError at the value's position.
std::string read_string(const JsonNode& v);
std::optional<std::string> read_optional_string(const JsonNode* v);  // absent or null = none
bool read_bool(const JsonNode& v);
std::uint64_t read_u64(const JsonNode& v);
std::uint32_t read_u32(const JsonNode& v);
std::int64_t read_i64(const JsonNode& v);
// An enumeration given as one of `names` (also the single-key object form {"name": null});
// returns the index.
std::size_t read_variant(const JsonNode& v, std::string_view enum_name, const std::vector<std::string_view>& names);
// Throws the invalid-type error for `v` against `expected` (e.g. "struct SessionMeta").
[[noreturn]] void throw_invalid_type(const JsonNode& v, std::string_view expected);

}  // namespace tessaverdin
