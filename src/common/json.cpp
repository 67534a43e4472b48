/*
 * Parses JSON text into a tree of JsonNode values that records where each value starts and ends,
 * turns that tree into the generic Json form, writes Json through the JSON library's dump, and
 * builds the messages readers throw for values that do not fit. Parser walks the input once with a
 * cursor and recursive descent, one call per value, and tracks the current line and where it
 * began, so every failure becomes a JsonError with a line and a byte column. parse_json goes text
 * to JsonNode to Json. Record readers keep the JsonNode instead, so member order, repeated keys
 * and positions survive. They call RecordReader::read to map an object or array onto declared
 * fields, then the read_* helpers to check each slot's kind and range.
 */
#include "common/json.hpp"

#include <charconv>
#include <cmath>
#include <limits>

#include <fmt/format.h>

namespace tessaverdin {

JsonError::JsonError(std::string message, JsonPos pos)
    : Error(fmt::format("{} at line {} column {}", message, pos.line, pos.column)),
      message_(std::move(message)),
      pos_(pos) {}

namespace {

// One Parser handles one input and is used for a single parse_document call. The cursor only moves
// forward, so a second call would start where the first ended.
class Parser {
 public:
  explicit Parser(std::string_view s) : s_(s) {}

  JsonNode parse_document() {
    JsonNode v = parse_value(0);
    skip_ws();
    if (i_ < s_.size()) fail_at("trailing characters");
    return v;
  }

 private:
  std::string_view s_;
  // i_ is the index of the next unread byte, line_ counts from 1, and line_start_ is the index of
  // the first byte of the current line. Columns are therefore byte counts, not character counts.
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;

  // Position just after the byte before index `idx` (what has been consumed).
  JsonPos after(std::size_t idx) const { return {line_, idx - line_start_}; }
  // Position of the byte at `idx` itself.
  JsonPos at(std::size_t idx) const { return {line_, idx - line_start_ + 1}; }

  // fail_at blames the byte under the cursor, fail_after the last byte consumed, and fail_eof the
  // last byte of the input, using the line the cursor is on.
  [[noreturn]] void fail_at(const char* msg) const { throw JsonError(msg, at(i_)); }
  [[noreturn]] void fail_after(const char* msg) const { throw JsonError(msg, after(i_)); }
  [[noreturn]] void fail_eof(const char* msg) const { throw JsonError(msg, after(s_.size())); }

  bool eof() const { return i_ >= s_.size(); }
  // peek reads s_[i_] without a bounds check, so every caller tests eof() first.
  unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }

  // Only space, tab, CR and LF are skipped. Only LF starts a new line, so a lone CR leaves the
  // line number unchanged.
  void skip_ws() {
    while (i_ < s_.size()) {
      char c = s_[i_];
      if (c == ' ' || c == '\t' || c == '\r') {
        ++i_;
      } else if (c == '\n') {
        ++i_;
        ++line_;
        line_start_ = i_;
      } else {
        break;
      }
    }
  }

  // Dispatches on the first byte. start is taken before the value is consumed and end after it, so
  // a value spanning lines ends on the line the cursor reached.
  JsonNode parse_value(std::size_t depth) {
    skip_ws();
    if (eof()) fail_eof("EOF while parsing a value");
    JsonNode v;
    v.start = at(i_);
    switch (peek()) {
      case 'n':
        parse_ident("null");
        v.kind = JsonNode::Kind::Null;
        break;
      case 't':
        parse_ident("true");
        v.kind = JsonNode::Kind::Bool;
        v.boolean = true;
        break;
      case 'f':
        parse_ident("false");
        v.kind = JsonNode::Kind::Bool;
        v.boolean = false;
        break;
      case '"':
        ++i_;
        v.kind = JsonNode::Kind::String;
        v.string = parse_string_body();
        break;
      case '[':
        // The top value is at depth 0 and each bracket adds one, so 128 nested arrays or objects
        // parse and the 129th opening bracket fails at its own position.
        if (depth + 1 > kJsonMaxDepth) fail_at("recursion limit exceeded");
        ++i_;
        v.kind = JsonNode::Kind::Array;
        parse_array(v, depth + 1);
        break;
      case '{':
        if (depth + 1 > kJsonMaxDepth) fail_at("recursion limit exceeded");
        ++i_;
        v.kind = JsonNode::Kind::Object;
        parse_object(v, depth + 1);
        break;
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) {
          parse_number(v);
        } else {
          fail_at("expected value");
        }
    }
    v.end = after(i_);
    return v;
  }

  // Matches the literal byte by byte. "nul" at the end of input is an EOF error, while "nulx"
  // fails at the 'x'. Bytes after a complete literal are left to the caller's separator or
  // trailing check.
  void parse_ident(std::string_view word) {
    for (char c : word) {
      if (eof()) fail_eof("EOF while parsing a value");
      if (s_[i_] != c) fail_at("expected ident");
      ++i_;
    }
  }

  // The opening bracket is already consumed. Items are pushed in order, and a ']' right after a
  // comma is refused as a trailing comma.
  void parse_array(JsonNode& v, std::size_t depth) {
    skip_ws();
    if (eof()) fail_eof("EOF while parsing a list");
    if (peek() == ']') {
      ++i_;
      return;
    }
    for (;;) {
      v.items.push_back(parse_value(depth));
      skip_ws();
      if (eof()) fail_eof("EOF while parsing a list");
      if (peek() == ',') {
        ++i_;
        skip_ws();
        if (eof()) fail_eof("EOF while parsing a value");
        if (peek() == ']') fail_at("trailing comma");
        continue;
      }
      if (peek() == ']') {
        ++i_;
        return;
      }
      fail_at("expected `,` or `]`");
    }
  }

  // Members are appended in input order and a repeated key is kept as a second member, so
  // RecordReader can report duplicates. key_end is taken right after the key's closing quote.
  void parse_object(JsonNode& v, std::size_t depth) {
    skip_ws();
    if (eof()) fail_eof("EOF while parsing an object");
    if (peek() == '}') {
      ++i_;
      return;
    }
    for (;;) {
      skip_ws();
      if (eof()) fail_eof("EOF while parsing an object");
      if (peek() != '"') fail_at("key must be a string");
      ++i_;
      JsonMember m;
      m.key = parse_string_body();
      m.key_end = after(i_);
      skip_ws();
      if (eof()) fail_eof("EOF while parsing an object");
      if (peek() != ':') fail_at("expected `:`");
      ++i_;
      m.value = parse_value(depth);
      v.members.push_back(std::move(m));
      skip_ws();
      if (eof()) fail_eof("EOF while parsing an object");
      if (peek() == ',') {
        ++i_;
        skip_ws();
        if (eof()) fail_eof("EOF while parsing a value");
        if (peek() == '}') fail_at("trailing comma");
        continue;
      }
      if (peek() == '}') {
        ++i_;
        return;
      }
      fail_at("expected `,` or `}`");
    }
  }

  // Standard UTF-8 encoding. For example, 0xE9 gives 0xC0|3 = 0xC3 and 0x80|0x29 = 0xA9. The
  // callers never pass more than 0x10FFFF, because one escape is at most 0xFFFF and a pair at most
  // 0x10FFFF.
  static void append_utf8(std::string& out, std::uint32_t cp) {
    if (cp < 0x80) {
      out.push_back(static_cast<char>(cp));
    } else if (cp < 0x800) {
      out.push_back(static_cast<char>(0xC0 | (cp >> 6)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else if (cp < 0x10000) {
      out.push_back(static_cast<char>(0xE0 | (cp >> 12)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    } else {
      out.push_back(static_cast<char>(0xF0 | (cp >> 18)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 12) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | ((cp >> 6) & 0x3F)));
      out.push_back(static_cast<char>(0x80 | (cp & 0x3F)));
    }
  }

  // Reads exactly four hex digits of either case. A bad digit fails at that digit, and input
  // ending early is an EOF error.
  std::uint32_t parse_hex4() {
    std::uint32_t v = 0;
    for (int k = 0; k < 4; ++k) {
      if (eof()) fail_eof("EOF while parsing a string");
      unsigned char c = peek();
      std::uint32_t d;
      if (c >= '0' && c <= '9') {
        d = c - '0';
      } else if (c >= 'a' && c <= 'f') {
        d = c - 'a' + 10;
      } else if (c >= 'A' && c <= 'F') {
        d = c - 'A' + 10;
      } else {
        fail_at("invalid escape");
      }
      v = v * 16 + d;
      ++i_;
    }
    return v;
  }

  // Length of the valid UTF-8 sequence starting at i_, or 0.
  std::size_t utf8_len() const {
    const auto* p = reinterpret_cast<const unsigned char*>(s_.data()) + i_;
    std::size_t left = s_.size() - i_;
    unsigned char c = p[0];
    if (c < 0x80) return 1;
    std::size_t n;
    std::uint32_t cp;
    if (c >= 0xC2 && c <= 0xDF) {
      n = 2;
      cp = c & 0x1F;
    } else if (c >= 0xE0 && c <= 0xEF) {
      n = 3;
      cp = c & 0x0F;
    } else if (c >= 0xF0 && c <= 0xF4) {
      n = 4;
      cp = c & 0x07;
    } else {
      return 0;
    }
    if (left < n) return 0;
    for (std::size_t k = 1; k < n; ++k) {
      if ((p[k] & 0xC0) != 0x80) return 0;
      cp = (cp << 6) | (p[k] & 0x3F);
    }
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) ||
        (cp >= 0xD800 && cp <= 0xDFFF)) {
      return 0;
    }
    return n;
  }

  // The opening quote is already consumed. Raw bytes below 0x20 are refused, while 0x7F and valid
  // multi-byte UTF-8 are copied unchanged.
  std::string parse_string_body() {
    std::string out;
    for (;;) {
      if (eof()) fail_eof("EOF while parsing a string");
      unsigned char c = peek();
      if (c == '"') {
        ++i_;
        return out;
      }
      if (c < 0x20) fail_at("control character (\\u0000-\\u001F) found while parsing a string");
      if (c == '\\') {
        ++i_;
        if (eof()) fail_eof("EOF while parsing a string");
        char e = s_[i_++];
        switch (e) {
          case '"': out.push_back('"'); break;
          case '\\': out.push_back('\\'); break;
          case '/': out.push_back('/'); break;
          case 'b': out.push_back('\b'); break;
          case 'f': out.push_back('\f'); break;
          case 'n': out.push_back('\n'); break;
          case 'r': out.push_back('\r'); break;
          case 't': out.push_back('\t'); break;
          case 'u': {
            std::uint32_t cp = parse_hex4();
            if (cp >= 0xDC00 && cp <= 0xDFFF) fail_after("lone leading surrogate in hex escape");
            if (cp >= 0xD800 && cp <= 0xDBFF) {
              if (i_ + 1 >= s_.size() || s_[i_] != '\\' || s_[i_ + 1] != 'u') {
                if (eof()) fail_eof("EOF while parsing a string");
                fail_after("unexpected end of hex escape");
              }
              i_ += 2;
              std::uint32_t lo = parse_hex4();
              if (lo < 0xDC00 || lo > 0xDFFF) fail_after("lone leading surrogate in hex escape");
              cp = 0x10000 + ((cp - 0xD800) << 10) + (lo - 0xDC00);
            }
            append_utf8(out, cp);
            break;
          }
          default:
            // Steps back so the error points at the unknown escape letter rather than past it.
            --i_;
            fail_at("invalid escape");
        }
        continue;
      }
      std::size_t n = utf8_len();
      if (n == 0) fail_at("invalid unicode code point");
      out.append(s_.substr(i_, n));
      i_ += n;
    }
  }

  // Follows the JSON number grammar: an optional '-', then '0' or a digit run not starting with 0,
  // then an optional fraction, then an optional exponent. "01", "1." and "1.e" are refused.
  // Integers without a fraction or exponent are kept exact; everything else becomes a double.
  void parse_number(JsonNode& v) {
    std::size_t begin = i_;
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++i_;
      if (eof()) fail_eof("EOF while parsing a value");
    }
    if (!(peek() >= '0' && peek() <= '9')) fail_at("invalid number");
    bool is_float = false;
    bool overflow = false;
    std::uint64_t mag = 0;
    if (peek() == '0') {
      ++i_;
      if (!eof() && peek() >= '0' && peek() <= '9') fail_at("invalid number");
    } else {
      while (!eof() && peek() >= '0' && peek() <= '9') {
        std::uint64_t d = peek() - '0';
        // Sets overflow before the multiply would wrap. For example, 1844674407370955161 followed
        // by 5 still fits (18446744073709551615), but followed by 6 it overflows, and such numbers
        // take the double path below.
        if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        if (!overflow) mag = mag * 10 + d;
        ++i_;
      }
    }
    if (!eof() && peek() == '.') {
      is_float = true;
      ++i_;
      if (eof()) fail_eof("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) fail_at("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      if (eof()) fail_eof("EOF while parsing a value");
      if (!(peek() >= '0' && peek() <= '9')) fail_at("invalid number");
      while (!eof() && peek() >= '0' && peek() <= '9') ++i_;
    }
    if (!is_float && !overflow) {
      if (!negative) {
        v.kind = JsonNode::Kind::UInt;
        v.uint_value = mag;
        return;
      }
      // Negatives down to -2^63 become Int. The negation is done in unsigned arithmetic so that
      // -9223372036854775808 does not overflow. Smaller values fall through to the double path.
      if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        v.kind = JsonNode::Kind::Int;
        v.int_value = mag == 0 ? 0 : static_cast<std::int64_t>(0 - mag);
        // "-0" ends up as UInt 0, so Int only ever holds negative values, which read_u64 and
        // read_u32 rely on for their messages.
        if (mag == 0) {
          v.kind = JsonNode::Kind::UInt;
          v.uint_value = 0;
        }
        return;
      }
    }
    double d = 0;
    // The range still includes any leading '-', and from_chars accepts it.
    auto res = std::from_chars(s_.data() + begin, s_.data() + i_, d);
    if (res.ec == std::errc::result_out_of_range) {
      // Too small underflows to zero; too large is an error.
      std::string_view num = s_.substr(begin, i_ - begin);
      std::size_t e = num.find_first_of("eE");
      // Out of range with a negative exponent is underflow: "1e-400" gives 0.0 and "-1e-400" gives
      // -0.0. "1e400" fails as out of range.
      bool negative_exponent = e != std::string_view::npos && e + 1 < num.size() && num[e + 1] == '-';
      if (!negative_exponent) fail_after("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc()) {
      fail_after("invalid number");
    }
    if (std::isinf(d)) fail_after("number out of range");
    v.kind = JsonNode::Kind::Float;
    v.float_value = d;
  }
};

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

Json JsonNode::to_json() const {
  switch (kind) {
    case Kind::Null: return Json(nullptr);
    case Kind::Bool: return Json(boolean);
    case Kind::Int: return Json(int_value);
    case Kind::UInt: return Json(uint_value);
    case Kind::Float: return Json(float_value);
    case Kind::String: return Json(string);
    case Kind::Array: {
      Json a = Json::array();
      for (const auto& it : items) a.push_back(it.to_json());
      return a;
    }
    case Kind::Object: {
      Json o = Json::object();
      // Assigning by key means a repeated key keeps its last value, and the Json object orders its
      // keys by comparing them.
      for (const auto& m : members) o[m.key] = m.value.to_json();
      return o;
    }
  }
  // Reached only for a kind value outside the enum.
  return Json(nullptr);
}

JsonNode parse_json_node(std::string_view bytes) { return Parser(bytes).parse_document(); }

Json parse_json(std::string_view bytes) { return parse_json_node(bytes).to_json(); }

// Any exception, including a JsonError or an allocation failure, becomes nullopt, so the position
// and reason are lost.
std::optional<Json> try_parse_json(std::string_view bytes) noexcept {
  try {
    return parse_json(bytes);
  } catch (...) {
    return std::nullopt;
  }
}

// The settings are indent 2 or -1 (compact), ensure_ascii false, and invalid UTF-8 replaced rather
// than thrown.
std::string to_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string to_pretty(const OrderedJson& v) {
  return v.dump(2, ' ', false, OrderedJson::error_handler_t::replace);
}
std::string to_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string to_compact(const OrderedJson& v) {
  return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace);
}

std::string format_float(double d) {
  if (std::isnan(d) || std::isinf(d)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

// Names the kind and, for scalars, the value, so messages read "invalid type: boolean `true`,
// expected …". Kinds not listed, such as binary, are named "value".
std::string describe_unexpected(const Json& v) {
  switch (v.type()) {
    case Json::value_t::null: return "null";
    case Json::value_t::boolean: return fmt::format("boolean `{}`", v.get<bool>() ? "true" : "false");
    case Json::value_t::number_integer: return fmt::format("integer `{}`", v.get<std::int64_t>());
    case Json::value_t::number_unsigned: return fmt::format("integer `{}`", v.get<std::uint64_t>());
    case Json::value_t::number_float: return fmt::format("floating point `{}`", format_float(v.get<double>()));
    case Json::value_t::string: return "string " + debug_quote(v.get_ref<const std::string&>());
    case Json::value_t::array: return "sequence";
    case Json::value_t::object: return "map";
    default: return "value";
  }
}

std::string invalid_type_message(const Json& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

std::string describe_unexpected(const JsonNode& v) {
  switch (v.kind) {
    case JsonNode::Kind::Null: return "null";
    case JsonNode::Kind::Bool: return fmt::format("boolean `{}`", v.boolean ? "true" : "false");
    case JsonNode::Kind::Int: return fmt::format("integer `{}`", v.int_value);
    case JsonNode::Kind::UInt: return fmt::format("integer `{}`", v.uint_value);
    case JsonNode::Kind::Float: return fmt::format("floating point `{}`", format_float(v.float_value));
    case JsonNode::Kind::String: return "string " + debug_quote(v.string);
    case JsonNode::Kind::Array: return "sequence";
    case JsonNode::Kind::Object: return "map";
  }
  return "value";
}

std::string invalid_type_message(const JsonNode& v, std::string_view expected) {
  return fmt::format("invalid type: {}, expected {}", describe_unexpected(v), expected);
}

// For given "x" and names {a, b} this gives "unknown variant `x`, expected one of `a`, `b`". With
// no names at all a separate wording is used.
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

// Arrays and objects are blamed at their opening bracket and scalars just after their last byte.
static JsonPos error_pos(const JsonNode& v) {
  return (v.kind == JsonNode::Kind::Array || v.kind == JsonNode::Kind::Object) ? v.start : v.end;
}

void throw_invalid_type(const JsonNode& v, std::string_view expected) {
  throw JsonError(invalid_type_message(v, expected), error_pos(v));
}

// When no length is given, the array form needs every field up to the last required one. For
// fields {a required, b optional, c required, d optional} that is 3, so the optional b must be
// present too.
RecordReader::RecordReader(std::string_view struct_name, std::vector<RecordField> fields,
                           std::optional<std::size_t> min_array_len)
    : struct_name_(struct_name), fields_(std::move(fields)) {
  if (min_array_len) {
    min_array_len_ = *min_array_len;
  } else {
    min_array_len_ = 0;
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (fields_[k].required) min_array_len_ = k + 1;
    }
  }
}

// Returns one slot per declared field, pointing into `node`, which must outlive the result. A slot
// is null when its field was absent.
std::vector<const JsonNode*> RecordReader::read(const JsonNode& node) const {
  std::vector<const JsonNode*> slots(fields_.size(), nullptr);
  if (node.kind == JsonNode::Kind::Object) {
    for (const auto& m : node.members) {
      for (std::size_t k = 0; k < fields_.size(); ++k) {
        // Keys that match no field are skipped without error. Only a repeated known key is a
        // duplicate, reported just after its second occurrence.
        if (fields_[k].name == m.key) {
          if (slots[k] != nullptr) {
            throw JsonError(fmt::format("duplicate field `{}`", m.key), m.key_end);
          }
          slots[k] = &m.value;
          break;
        }
      }
    }
    for (std::size_t k = 0; k < fields_.size(); ++k) {
      if (fields_[k].required && slots[k] == nullptr) {
        // A missing required field is reported at the end of the object.
        throw JsonError(fmt::format("missing field `{}`", fields_[k].name), node.end);
      }
    }
    return slots;
  }
  if (node.kind == JsonNode::Kind::Array) {
    // An array is positional, item k filling field k. The message gives the total field count even
    // when fewer items would be enough.
    if (node.items.size() < min_array_len_) {
      throw JsonError(fmt::format("invalid length {}, expected struct {} with {} elements", node.items.size(),
                                  struct_name_, fields_.size()),
                      node.end);
    }
    // Items beyond the declared fields are refused at the first extra item's start.
    if (node.items.size() > fields_.size()) {
      throw JsonError("trailing characters", node.items[fields_.size()].start);
    }
    for (std::size_t k = 0; k < node.items.size(); ++k) slots[k] = &node.items[k];
    return slots;
  }
  // Any scalar here is refused with the expected text "struct <name>".
  throw_invalid_type(node, fmt::format("struct {}", struct_name_));
}

std::string read_string(const JsonNode& v) {
  if (v.kind != JsonNode::Kind::String) throw_invalid_type(v, "a string");
  return v.string;
}

// An absent field (null pointer) and an explicit JSON null both read as nullopt. Any other kind
// than string throws.
std::optional<std::string> read_optional_string(const JsonNode* v) {
  if (v == nullptr || v->kind == JsonNode::Kind::Null) return std::nullopt;
  return read_string(*v);
}

bool read_bool(const JsonNode& v) {
  if (v.kind != JsonNode::Kind::Bool) throw_invalid_type(v, "a boolean");
  return v.boolean;
}

// An Int node is always negative, so it gets the "invalid value" wording, e.g. "invalid value:
// integer `-1`, expected u64". Floats get the "invalid type" wording.
std::uint64_t read_u64(const JsonNode& v) {
  if (v.kind == JsonNode::Kind::UInt) return v.uint_value;
  if (v.kind == JsonNode::Kind::Int) {
    throw JsonError(fmt::format("invalid value: integer `{}`, expected u64", v.int_value), v.end);
  }
  throw_invalid_type(v, "u64");
}

// UInt values above 4294967295 and all negatives are "invalid value". Other kinds are "invalid
// type".
std::uint32_t read_u32(const JsonNode& v) {
  if (v.kind == JsonNode::Kind::UInt && v.uint_value <= std::numeric_limits<std::uint32_t>::max()) {
    return static_cast<std::uint32_t>(v.uint_value);
  }
  if (v.kind == JsonNode::Kind::UInt) {
    throw JsonError(fmt::format("invalid value: integer `{}`, expected u32", v.uint_value), v.end);
  }
  if (v.kind == JsonNode::Kind::Int) {
    throw JsonError(fmt::format("invalid value: integer `{}`, expected u32", v.int_value), v.end);
  }
  throw_invalid_type(v, "u32");
}

std::int64_t read_i64(const JsonNode& v) {
  if (v.kind == JsonNode::Kind::Int) return v.int_value;
  if (v.kind == JsonNode::Kind::UInt) {
    // UInt values up to 9223372036854775807 convert. 9223372036854775808 and above are refused.
    if (v.uint_value <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max())) {
      return static_cast<std::int64_t>(v.uint_value);
    }
    throw JsonError(fmt::format("invalid value: integer `{}`, expected i64", v.uint_value), v.end);
  }
  throw_invalid_type(v, "i64");
}

// Accepts either a bare string "name" or a one-member object {"name": null}, and returns the
// name's index in `names`. An unknown name is reported after the string or key.
std::size_t read_variant(const JsonNode& v, std::string_view enum_name,
                         const std::vector<std::string_view>& names) {
  auto find = [&](const std::string& s, JsonPos pos) -> std::size_t {
    for (std::size_t k = 0; k < names.size(); ++k) {
      if (names[k] == s) return k;
    }
    throw JsonError(unknown_variant_message(s, names), pos);
  };
  if (v.kind == JsonNode::Kind::String) return find(v.string, v.end);
  if (v.kind == JsonNode::Kind::Object) {
    // An object with zero members or with two or more members is refused at its opening brace.
    if (v.members.size() != 1) {
      throw JsonError("invalid value: map, expected map with a single key", v.start);
    }
    const auto& m = v.members[0];
    std::size_t k = find(m.key, m.key_end);
    // Only unit variants are read, so the member's value must be null.
    if (m.value.kind != JsonNode::Kind::Null) throw_invalid_type(m.value, "unit variant");
    return k;
  }
  throw_invalid_type(v, fmt::format("enum {}", enum_name));
}

}  // namespace tessaverdin
