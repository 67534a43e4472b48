// The reader's messages for a value that does not fit what a record or a command expects.
#include "common/json.hpp"

#include <fmt/format.h>

namespace tessaverdin {

namespace {

// Wraps `s` in double quotes. Quote, backslash, newline, carriage return and tab get their short
// escapes. Other bytes below 0x20, and 0x7F, are written as hex. Bytes of 0x80 and above are
// copied unchanged.
std::string debug_quote(std::string_view s) {
  std::string out = "\"";
  for (unsigned char c : s) {
    switch (c) {
      case '"': out += "\\\""; break;
      case '\\': out += "\\\\"; break;
      case '\n': out += "\\n"; break;
      case '\r': out += "\\r"; break;
      case '\t': out += "\\t"; break;
      default:
        if (c < 0x20 || c == 0x7F) {
          out += fmt::format("\\u{{{:x}}}", c);
        } else {
          out.push_back(static_cast<char>(c));
        }
    }
  }
  out += "\"";
  return out;
}

}  // namespace

// Names the value's kind, and for a scalar also its value in backticks. For example, the integer 5
// gives "integer `5`", while any array gives just "sequence".
std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    // Signed and unsigned integers read the same, so the message does not reveal which storage the
    // number used.
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case Json::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    // Covers the generic value's remaining kinds, such as binary and discarded.
    default: return "value";
  }
}

// For example, `true` with "a string" gives "invalid type: boolean `true`, expected a string".
std::string invalid_type_message(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

std::string describe_unexpected(const JsonNode& v) {
  switch (v.kind()) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Bool: return fmt::format("boolean `{}`", v.boolean() ? "true" : "false");
    case JsonNode::Kind::Int: return fmt::format("integer `{}`", v.int_value());
    case JsonNode::Kind::UInt: return fmt::format("integer `{}`", v.uint_value());
    case JsonNode::Kind::Float: return fmt::format("floating point `{}`", format_float(v.float_value()));
    case JsonNode::Kind::String: return "string " + debug_quote(v.string());
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  // Reached only if `kind()` holds a value outside the enumerators listed above.
  return "value";
}

std::string invalid_type_message(const JsonNode& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

// Each name is put in backticks and the names are joined with ", ". For example, "x" with {"a",
// "b"} gives "unknown variant `x`, expected one of `a`, `b`". An empty list gets its own wording
// instead.
std::string unknown_variant_message(std::string_view given, const std::vector<std::string_view>& names) {
  std::string list;
  for (std::size_t k = 0; k < names.size(); ++k) {
    if (k) list += ", ";
    list += fmt::format("`{}`", names[k]);
  }
  if (names.empty()) return fmt::format("unknown variant `{}`, there are no variants", given);
  return fmt::format("unknown variant `{}`, expected one of {}", given, list);
}

std::string unknown_variant_message(std::string_view given, std::initializer_list<std::string_view> names) {
  return unknown_variant_message(given, std::vector<std::string_view>(names));
}

}  // namespace tessaverdin
