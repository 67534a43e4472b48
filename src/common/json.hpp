// JSON: one parser of our own with fixed guards (depth 128, no BOM, the whole input one value,
// parsed from pointer and length), the writers, and the messages for a value of the wrong type
// that the record reader (json_record.hpp) and the command layer share.
//
// Generic values use `Json` (keys in ascending byte order); records use `OrderedJson` (keys in
// declaration order). Error texts follow one reader's wording throughout, e.g.
// "missing field `provider` at line 1 column 2".
#pragma once

#include <cstddef>
#include <cstdint>
#include <initializer_list>
#include <memory>
#include <optional>
#include <span>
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

class JsonMember;
class JsonDocument;
JsonDocument parse_json_document(std::string_view bytes);

// One value of a parsed document (see JsonDocument, which owns it and must outlive it). A node
// is 16 bytes: a word holding its kind and where its text starts in the document's copy of the
// input, and the value itself (a number, or a pointer to the string bytes or to the children).
// Positions are worked out from that text only when asked for, which is when a reader reports
// a fault. Accessors of another kind return the empty value (0, "", no items).
class JsonNode {
 public:
  enum class Kind : std::uint8_t { Null, Bool, Int, UInt, Float, String, Array, Object };

  Kind kind() const noexcept { return static_cast<Kind>(word_ >> kKindShift); }
  bool boolean() const noexcept { return kind() == Kind::Bool && value_.boolean; }
  std::int64_t int_value() const noexcept { return kind() == Kind::Int ? value_.i : 0; }  // negative numbers
  std::uint64_t uint_value() const noexcept { return kind() == Kind::UInt ? value_.u : 0; }
  double float_value() const noexcept { return kind() == Kind::Float ? value_.f : 0; }
  std::string_view string() const noexcept;              // Kind::String (valid UTF-8)
  std::span<const JsonNode> items() const noexcept;      // Kind::Array
  std::span<const JsonMember> members() const noexcept;  // Kind::Object, in input order

  JsonPos start() const;  // the value's first character
  JsonPos end() const;    // just after the value

  // Generic form; a repeated key keeps its last value.
  Json to_json() const;

 private:
  friend class JsonNodeBuilder;
  friend JsonDocument parse_json_document(std::string_view bytes);
  static constexpr unsigned kKindShift = 56;
  const char* source() const noexcept {
    return reinterpret_cast<const char*>(word_ & ((std::uintptr_t{1} << kKindShift) - 1));
  }

  std::uintptr_t word_ = 0;
  union Value {
    const std::byte* block;  // Array/Object: a size_t count, then the children; null when empty
    const char* bytes;       // String: a size_t length, then the bytes
    bool boolean;
    std::int64_t i;
    std::uint64_t u;
    double f;
  } value_{};
};

// An object's member: the key (a string node, for its position) and the value.
class JsonMember {
 public:
  JsonMember(const JsonNode& key, const JsonNode& value) noexcept : key_(key), value_(value) {}
  std::string_view key() const noexcept { return key_.string(); }
  const JsonNode& value() const noexcept { return value_; }
  JsonPos key_end() const { return key_.end(); }  // just after the key's closing quote

 private:
  JsonNode key_;
  JsonNode value_;
};

// A parsed value that remembers where each part stood and keeps an object's members in input
// order (repeated keys included) so that record readers can report duplicates. It holds a copy
// of the input, the nodes (sized exactly in a first pass over the input) and the decoded
// strings: for an array of small numbers about nine times the input. Nodes stay where they are
// when the document is moved.
class JsonDocument {
 public:
  const JsonNode& root() const noexcept { return root_; }

 private:
  friend JsonDocument parse_json_document(std::string_view bytes);
  JsonDocument() = default;
  std::unique_ptr<char[]> text_;
  std::unique_ptr<std::byte[]> blocks_;
  std::unique_ptr<char[]> strings_;
  JsonNode root_;
};

// Parses exactly one JSON value; only white space (space, tab, CR, LF) may follow it.
JsonDocument parse_json_document(std::string_view bytes);
// The generic form, built straight from the text (arrays sized exactly, no node tree in
// between): for an array of small numbers eight times the input.
Json parse_json(std::string_view bytes);
// Same, without throwing.
std::optional<Json> try_parse_json(std::string_view bytes) noexcept;

// How many values JSON text holds (every number, literal, string, key, array and object counts
// once), counted no further than just past `limit`: more gives limit + 1. A light scan that
// validates nothing and allocates nothing, so that a door can refuse text whose parsed form would
// be many times its size (an empty object is 3 bytes of text and about 80 bytes parsed) before
// parsing it. For valid JSON the count is exact.
std::size_t count_json_values(std::string_view text, std::size_t limit) noexcept;
// The same count for a parsed value.
std::size_t count_values(const Json& v, std::size_t limit) noexcept;

// Writers. Pretty: two-space indent, ": " after a key, no final newline. Invalid UTF-8 inside a
// value is replaced rather than thrown (each ill-formed piece becomes one U+FFFD). The bytes are
// exactly those of the JSON library's own `dump` with these settings, which the files written
// before rely on; strings are copied in runs between the bytes that need escaping.
std::string to_pretty(const Json& v);
std::string to_pretty(const OrderedJson& v);
std::string to_compact(const Json& v);
std::string to_compact(const OrderedJson& v);
// to_compact(v) appended to `out`: a caller that writes many values can keep one buffer.
void append_compact(std::string& out, const Json& v);
// The same for a parsed document's value: exactly the bytes to_compact writes for the generic
// value parse_json makes of the same text (keys sorted, a repeated key by its last value),
// without building that value first.
void append_compact(std::string& out, const JsonNode& v);
// JSON text (valid UTF-8, as this program's writers give it) with every character beyond ASCII
// written as its \u escape, a surrogate pair past U+FFFF: the same values in pure ASCII, which
// a web view carries as a string of one byte a character.
std::string to_ascii_json(std::string_view json);
// to_pretty(v) appended to `out` as it stands `depth` levels deep in a larger pretty value
// (every line after its first indented two spaces more per level): for a writer that prints a
// large document a member or an item at a time instead of building it whole.
void append_pretty(std::string& out, const Json& v, std::size_t depth);
// The length of to_compact(v) (floats counted in their shortest form), counted no further than
// just past `limit`: a longer text gives limit + 1, after reading about `limit` bytes' worth.
std::size_t compact_length(const Json& v, std::size_t limit);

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

}  // namespace tessaverdin
