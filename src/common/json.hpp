// JSON: one parser of our own with fixed guards (depth 128, no BOM, the whole input one value,
// parsed from pointer and length), the writers, the strict typed-record reader used for every
// record read from a file, and the argument-type messages of the command layer.
//
// Generic values use `Json` (keys in ascending byte order); records use `OrderedJson` (keys in
// declaration order). Error texts follow one reader's wording throughout, e.g.
// "missing field `provider` at line 1 column 2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include <nlohmann/json.hpp>

#include "common/error.hpp"

namespace tessaverdin {

using Json = nlohmann::json;
using OrderedJson = nlohmann::ordered_json;

inline constexpr std::size_t kJsonMaxDepth = 128;

struct JsonPos {
  std::size_t line = 1;
  std::size_t column = 0;
};

// A reading error: `message()` is the bare description, `text()` adds " at line L column C".
class JsonError : public Error {
 public:
  JsonError(std::string message, JsonPos pos);
  const std::string& message() const noexcept { return message_; }
  JsonPos pos() const noexcept { return pos_; }

 private:
  std::string message_;
  JsonPos pos_;
};

// A parsed value that remembers where it stood, and keeps an object's members in input order
// (repeated keys included) so that record readers can report duplicates.
struct JsonNode {
  enum class Kind { Null, Bool, Int, UInt, Float, String, Array, Object };
  Kind kind = Kind::Null;
  bool boolean = false;
  std::int64_t int_value = 0;    // Kind::Int (negative numbers)
  std::uint64_t uint_value = 0;  // Kind::UInt
  double float_value = 0;        // Kind::Float
  std::string string;            // Kind::String (valid UTF-8)
  std::vector<JsonNode> items;   // Kind::Array
  std::vector<struct JsonMember> members;  // Kind::Object, in input order
  JsonPos start;                // the value's first character
  JsonPos end;                  // just after the value

  // Generic form; a repeated key keeps its last value.
  Json to_json() const;
};

struct JsonMember {
  std::string key;
  JsonPos key_end;  // just after the key's closing quote
  JsonNode value;
};

// Parses exactly one JSON value; only white space (space, tab, CR, LF) may follow it.
JsonNode parse_json_node(std::string_view bytes);
Json parse_json(std::string_view bytes);
// Same, without throwing.
std::optional<Json> try_parse_json(std::string_view bytes) noexcept;

// Writers. Pretty: two-space indent, ": " after a key, no final newline. Invalid UTF-8 inside a
// value is replaced rather than thrown.
std::string to_pretty(const Json& v);
std::string to_pretty(const OrderedJson& v);
std::string to_compact(const Json& v);
std::string to_compact(const OrderedJson& v);

// Reader messages for a value that does not fit (no position): "invalid type: string \"x\",
// expected a boolean", "invalid value: integer `-1`, expected u32".
std::string describe_unexpected(const Json& v);
std::string invalid_type_message(const Json& v, std::string_view expected);
std::string describe_unexpected(const JsonNode& v);
std::string invalid_type_message(const JsonNode& v, std::string_view expected);
// "unknown variant `x`, expected one of `a`, `b`, `c`".
std::string unknown_variant_message(std::string_view given, std::initializer_list<std::string_view> names);
std::string unknown_variant_message(std::string_view given, const std::vector<std::string_view>& names);
// Shortest text of a double as the reader prints it ("1.0", "1.5", "1e300").
std::string format_float(double d);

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
std::size_t read_variant(const JsonNode& v, std::string_view enum_name,
                         const std::vector<std::string_view>& names);
// Throws the invalid-type error for `v` against `expected` (e.g. "struct SessionMeta").
[[noreturn]] void throw_invalid_type(const JsonNode& v, std::string_view expected);

}  // namespace tessaverdin
