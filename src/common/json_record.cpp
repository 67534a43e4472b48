/*
 * Decodes JSON values that have already been parsed into JsonNode trees into typed records.
 * RecordReader maps an object's keys, or an array's positions, onto slots for the declared fields.
 * The read_* functions then turn each slot into a string, boolean, integer or enumeration index.
 * Every failure throws JsonError with a position: the start of an array or object, or the end of
 * any other value. Callers call read first, then pass the non-null slots to the decoders, or a
 * possibly null slot to read_optional_string.
 */
#include "common/json_record.hpp"

#include <limits>

#include <fmt/format.h>

namespace tessaverdin {

namespace {

JsonPos error_pos(const JsonNode& v) {
  return (v.kind() == JsonNode::Kind::Array || v.kind() == JsonNode::Kind::Object) ? v.start() : v.end();
}

}  // namespace

void throw_invalid_type(const JsonNode& v, std::string_view expected) {
  throw JsonError(invalid_type_message(v, expected), error_pos(v));
}

RecordReader::RecordReader(std::string_view struct_name, std::vector<RecordField> fields,
                           std::optional<std::size_t> min_array_len)
    : struct_name_(struct_name), fields_(std::move(fields)) {
  if (min_array_len) {
    min_array_len_ = *min_array_len;
  } else {
    // Without an explicit length, the array form must reach the last required field. For fields {a
    // required, b optional, c required, d optional} this yields 3, so [1,2] fails and [1,2,3]
    // passes.
    min_array_len_ = 0;
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (fields_[k].required) min_array_len_ = k + 1;
    }
  }
}

std::vector<const JsonNode*> RecordReader::read(const JsonNode& node) const {
  std::vector<const JsonNode*> slots(fields_.size(), nullptr);
  if (node.kind() == JsonNode::Kind::Object) {
    for (const auto& m : node.members()) {
      // A key that matches no declared field is skipped without error, and the inner loop stops at
      // the first field of that name.
      for (std::size_t k = 0; k < fields_.size(); ++k) {
        if (fields_[k].name == m.key()) {
          // A second occurrence of a declared key fails at the end of that key instead of keeping
          // either value.
          if (slots[k] != nullptr) {
            throw JsonError(fmt::format("duplicate field `{}`", m.key()), m.key_end());
          }
          slots[k] = &m.value();
          break;
        }
      }
    }
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (fields_[k].required && slots[k] == nullptr) {
        // The error points at the end of the object, since there is no member to point at.
        throw JsonError(fmt::format("missing field `{}`", fields_[k].name), node.end());
      }
    }
    return slots;
  }
  if (node.kind() == JsonNode::Kind::Array) {
    // In the array form, positions map to fields in declaration order. An array shorter than
    // min_array_len fails, although the message reports the total field count.
    if (node.items().size() < min_array_len_) {
      throw JsonError(fmt::format("invalid length {}, expected struct {} with {} elements", node.items().size(),
                                  struct_name_, fields_.size()),
                      node.end());
    }
    if (node.items().size() > fields_.size()) {
      // The error points at the first extra element, for example index 3 when three fields are
      // declared.
      throw JsonError("trailing characters", node.items()[fields_.size()].start());
    }
    // Slots past the array's length stay nullptr, so trailing optional fields read as absent.
    for (std::size_t k = 0; k < node.items().size(); ++k) slots[k] = &node.items()[k];
    return slots;
  }
  // Any other kind (string, number, bool or null) is a type error naming the struct.
  throw_invalid_type(node, fmt::format("struct {}", struct_name_));
}

std::string read_string(const JsonNode& v) {
  if (v.kind() != JsonNode::Kind::String) throw_invalid_type(v, "a string");
  return std::string(v.string());
}

std::optional<std::string> read_optional_string(const JsonNode* v) {
  // Absence and an explicit null both yield nullopt, while any other non-string value still
  // throws.
  if (v == nullptr || v->kind() == JsonNode::Kind::Null) return std::nullopt;
  return read_string(*v);
}

bool read_bool(const JsonNode& v) {
  if (v.kind() != JsonNode::Kind::Bool) throw_invalid_type(v, "a boolean");
  return v.boolean();
}

std::uint64_t read_u64(const JsonNode& v) {
  if (v.kind() == JsonNode::Kind::UInt) return v.uint_value();
  if (v.kind() == JsonNode::Kind::Int) {
    // A value of Int kind gets an invalid-value error that quotes the integer, not a type error.
    throw JsonError(fmt::format("invalid value: integer `{}`, expected u64", v.int_value()), v.end());
  }
  throw_invalid_type(v, "u64");
}

std::uint32_t read_u32(const JsonNode& v) {
  // UInt values up to 4294967295 narrow without loss. Larger ones fall through to the next check
  // and fail quoting the value.
  if (v.kind() == JsonNode::Kind::UInt && v.uint_value() <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.uint_value());
  }
  if (v.kind() == JsonNode::Kind::UInt) {
    throw JsonError(fmt::format("invalid value: integer `{}`, expected u32", v.uint_value()), v.end());
  }
  if (v.kind() == JsonNode::Kind::Int) {
    throw JsonError(fmt::format("invalid value: integer `{}`, expected u32", v.int_value()), v.end());
  }
  throw_invalid_type(v, "u32");
}

std::int64_t read_i64(const JsonNode& v) {
  if (v.kind() == JsonNode::Kind::Int) return v.int_value();
  if (v.kind() == JsonNode::Kind::UInt) {
    // UInt values above 9223372036854775807 cannot fit and fail with an invalid-value error.
    if (v.uint_value() <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v.uint_value());
    }
    throw JsonError(fmt::format("invalid value: integer `{}`, expected i64", v.uint_value()), v.end());
  }
  throw_invalid_type(v, "i64");
}

std::size_t read_variant(const JsonNode& v, std::string_view enum_name, const std::vector<std::string_view>& names) {
  auto find = [&](std::string_view s, JsonPos pos) -> std::size_t {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == s) return k;
    }
    throw JsonError(unknown_variant_message(s, names), pos);
  };
  // The lookup is an exact, case-sensitive match. An unknown name fails at the string's end, or at
  // the key's end in the object form.
  if (v.kind() == JsonNode::Kind::String) return find(v.string(), v.end());
  if (v.kind() == JsonNode::Kind::Object) {
    // The object form accepts exactly one member, as in {"name": null}. Zero or several members
    // fail at the object's start.
    if (v.members().size() != 1) {
      throw JsonError("invalid value: map, expected map with a single key", v.start());
    }
    const auto& m = v.members()[0];
    std::size_t k = find(m.key(), m.key_end());
    // The name is resolved before the value is checked, so an unknown name is reported ahead of a
    // non-null payload.
    if (m.value().kind() != JsonNode::Kind::Null) throw_invalid_type(m.value(), "unit variant");
    return k;
  }
  throw_invalid_type(v, fmt::format("enum {}", enum_name));
}

}  // namespace tessaverdin
