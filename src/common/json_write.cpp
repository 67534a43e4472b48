// The writers, and the sizes of a parsed value a caller may need before writing it: the compact
// length and the value count.
#include "common/json.hpp"
#include "common/text.hpp"

#include <algorithm>
#include <array>
#include <charconv>
#include <cmath>
#include <vector>

#include <fmt/format.h>

namespace tessaverdin {

namespace {

void add_values(const Json& v, std::size_t& count, std::size_t limit) noexcept {
  if (++count > limit) return;
  if (v.is_array()) {
    for (const auto& item : v) {
      add_values(item, count, limit);
      if (count > limit) return;
    }
  } else if (v.is_object()) {
    for (const auto& [key, value] : v.items()) {
      ++count;  // the key
      add_values(value, count, limit);
      if (count > limit) return;
    }
  }
}

}  // namespace

std::size_t count_values(const Json& v, std::size_t limit) noexcept {
  std::size_t count = 0;
  add_values(v, count, limit);
  return std::min(count, limit + 1);
}

namespace {

// What a string byte needs on the way out: nothing (copied in runs), a two-character escape, a
// \u00XX escape, or a look at the UTF-8 sequence it starts.
enum ByteClass : std::uint8_t { kPlain, kShortEscape, kHexEscape, kMultibyte };

constexpr std::array<std::uint8_t, 256> kByteClass = [] {
  std::array<std::uint8_t, 256> t{};
  for (unsigned c = 0; c < 0x20; ++c) t[c] = kHexEscape;
  for (unsigned c : {'"', '\\', '\b', '\f', '\n', '\r', '\t'}) t[c] = kShortEscape;
  for (unsigned c = 0x80; c < 0x100; ++c) t[c] = kMultibyte;
  return t;
}();

char short_escape(unsigned char c) {
  switch (c) {
    case '\b': return 'b';
    case '\f': return 'f';
    case '\n': return 'n';
    case '\r': return 'r';
    case '\t': return 't';
    default: return static_cast<char>(c);  // '"' and '\\' stand for themselves
  }
}

// The length of the well-formed UTF-8 sequence at p[0] (a byte of 0x80 or more), or the
// negated number of bytes a replacement character stands for: the lead and the continuation
// bytes that fitted before a byte that does not (which is then read again as a start), or all
// that is left when the text ends inside the sequence.
std::ptrdiff_t utf8_sequence(const unsigned char* p, std::size_t left) {
  Utf8Lead lead = utf8_lead(p[0]);
  if (lead.continuation == 0) return -1;  // a continuation byte or a lead no sequence starts with
  const auto need = static_cast<std::size_t>(lead.continuation);
  unsigned char lo = lead.lo, hi = lead.hi;
  for (std::size_t k = 1; k <= need; ++k) {
    if (k >= left) return -static_cast<std::ptrdiff_t>(left);
    if (p[k] < lo || p[k] > hi) return -static_cast<std::ptrdiff_t>(k);
    lo = 0x80;
    hi = 0xBF;
  }
  return static_cast<std::ptrdiff_t>(need + 1);
}

// The string as a JSON string literal, the library's way (no escapes beyond the required ones,
// "\u001f" in lower case, U+2028 and U+2029 as they are, each ill-formed piece of UTF-8 one
// U+FFFD), but the bytes that need nothing are appended in whole runs.
void append_quoted(std::string& out, std::string_view s) {
  out.reserve(out.size() + s.size() + 2);
  out.push_back('"');
  const auto* p = reinterpret_cast<const unsigned char*>(s.data());
  const std::size_t n = s.size();
  std::size_t run = 0;  // the first byte not yet appended
  std::size_t i = 0;
  while (i < n) {
    const std::uint8_t k = kByteClass[p[i]];
    if (k == kPlain) {
      ++i;
      continue;
    }
    if (k == kMultibyte) {
      std::ptrdiff_t len = utf8_sequence(p + i, n - i);
      if (len > 0) {
        i += static_cast<std::size_t>(len);
        continue;
      }
      out.append(s.data() + run, i - run);
      out.append("\xEF\xBF\xBD");
      i += static_cast<std::size_t>(-len);
      run = i;
      continue;
    }
    out.append(s.data() + run, i - run);
    if (k == kShortEscape) {
      const char e[2] = {'\\', short_escape(p[i])};
      out.append(e, 2);
    } else {
      static constexpr char kHex[] = "0123456789abcdef";
      const char e[6] = {'\\', 'u', '0', '0', kHex[p[i] >> 4], kHex[p[i] & 0xF]};
      out.append(e, 6);
    }
    run = ++i;
  }
  out.append(s.data() + run, n - run);
  out.push_back('"');
}

void append_indent(std::string& out, std::size_t spaces) { out.append(spaces, ' '); }

template <class J>
void append_number(std::string& out, const J& v) {
  char buf[24];
  std::to_chars_result r{};
  if (v.is_number_unsigned()) {
    r = std::to_chars(buf, buf + sizeof buf, v.template get<std::uint64_t>());
  } else {
    r = std::to_chars(buf, buf + sizeof buf, v.template get<std::int64_t>());
  }
  out.append(buf, r.ptr);
}

// The library's writer, except that strings go through append_quoted and integers through
// to_chars. `indent` 0 writes the compact form; otherwise each level indents by that many spaces
// and a key is followed by ": ".
template <class J>
void append_value(std::string& out, const J& v, std::size_t indent, std::size_t depth) {
  switch (v.type()) {
    case J::value_t::string: append_quoted(out, v.template get_ref<const std::string&>()); return;
    case J::value_t::object: {
      const auto& members = v.template get_ref<const typename J::object_t&>();
      if (members.empty()) {
        out.append("{}");
        return;
      }
      out.push_back('{');
      bool first = true;
      for (const auto& [key, value] : members) {
        if (!first) out.push_back(',');
        first = false;
        if (indent != 0) {
          out.push_back('\n');
          append_indent(out, indent * (depth + 1));
        }
        append_quoted(out, key);
        out.append(indent != 0 ? ": " : ":");
        append_value(out, value, indent, depth + 1);
      }
      if (indent != 0) {
        out.push_back('\n');
        append_indent(out, indent * depth);
      }
      out.push_back('}');
      return;
    }
    case J::value_t::array: {
      const auto& items = v.template get_ref<const typename J::array_t&>();
      if (items.empty()) {
        out.append("[]");
        return;
      }
      out.push_back('[');
      bool first = true;
      for (const auto& item : items) {
        if (!first) out.push_back(',');
        first = false;
        if (indent != 0) {
          out.push_back('\n');
          append_indent(out, indent * (depth + 1));
        }
        append_value(out, item, indent, depth + 1);
      }
      if (indent != 0) {
        out.push_back('\n');
        append_indent(out, indent * depth);
      }
      out.push_back(']');
      return;
    }
    case J::value_t::number_integer:
    case J::value_t::number_unsigned: append_number(out, v); return;
    case J::value_t::boolean: out.append(v.template get<bool>() ? "true" : "false"); return;
    case J::value_t::null: out.append("null"); return;
    default:
      // Floats (the library's own shortest form, which format_float does not match), and the
      // kinds this program never writes (binary, discarded).
      out.append(v.dump(-1, ' ', false, J::error_handler_t::replace));
      return;
  }
}

// The compact form of a parsed document's value, byte for byte what to_compact writes for the
// generic value parse_json makes of the same text: object members in ascending key order, a
// repeated key by its last value.
void append_node(std::string& out, const JsonNode& v) {
  switch (v.kind()) {
    case JsonNode::Kind::Null: out.append("null"); return;
    case JsonNode::Kind::Bool: out.append(v.boolean() ? "true" : "false"); return;
    case JsonNode::Kind::Int:
    case JsonNode::Kind::UInt: {
      char buf[24];
      std::to_chars_result r = v.kind() == JsonNode::Kind::Int ? std::to_chars(buf, buf + sizeof buf, v.int_value())
                                                               : std::to_chars(buf, buf + sizeof buf, v.uint_value());
      out.append(buf, r.ptr);
      return;
    }
    case JsonNode::Kind::Float:
      out.append(Json(v.float_value()).dump(-1, ' ', false, Json::error_handler_t::replace));
      return;
    case JsonNode::Kind::String: append_quoted(out, v.string()); return;
    case JsonNode::Kind::Array: {
      out.push_back('[');
      bool first = true;
      for (const JsonNode& item : v.items()) {
        if (!first) out.push_back(',');
        first = false;
        append_node(out, item);
      }
      out.push_back(']');
      return;
    }
    case JsonNode::Kind::Object: {
      auto members = v.members();
      bool ordered = true;
      for (std::size_t k = 1; k < members.size() && ordered; ++k) ordered = members[k - 1].key() < members[k].key();
      std::vector<std::size_t> order;
      if (!ordered) {
        // Rare (a line not written by the program): sorted, the last of each key kept.
        order.resize(members.size());
        for (std::size_t k = 0; k < order.size(); ++k) order[k] = k;
        std::stable_sort(order.begin(), order.end(),
                         [&](std::size_t a, std::size_t b) { return members[a].key() < members[b].key(); });
        std::vector<std::size_t> kept;
        for (std::size_t k = 0; k < order.size(); ++k) {
          if (k + 1 < order.size() && members[order[k]].key() == members[order[k + 1]].key()) continue;
          kept.push_back(order[k]);
        }
        order = std::move(kept);
      }
      out.push_back('{');
      const std::size_t count = ordered ? members.size() : order.size();
      for (std::size_t k = 0; k < count; ++k) {
        const JsonMember& m = members[ordered ? k : order[k]];
        if (k > 0) out.push_back(',');
        append_quoted(out, m.key());
        out.push_back(':');
        append_node(out, m.value());
      }
      out.push_back('}');
      return;
    }
  }
}

}  // namespace

void append_compact(std::string& out, const JsonNode& v) { append_node(out, v); }

std::string to_ascii_json(std::string_view json) {
  static constexpr char kHex[] = "0123456789abcdef";
  auto escape = [&](std::string& out, unsigned unit) {
    const char e[6] = {
        '\\', 'u', kHex[(unit >> 12) & 0xF], kHex[(unit >> 8) & 0xF], kHex[(unit >> 4) & 0xF], kHex[unit & 0xF]};
    out.append(e, 6);
  };
  std::string out;
  out.reserve(json.size() + json.size() / 8);
  std::size_t run = 0;
  for (std::size_t i = 0; i < json.size();) {
    if (static_cast<unsigned char>(json[i]) < 0x80) {
      ++i;
      continue;
    }
    // Bytes beyond ASCII stand only inside strings, where an escape means the same character.
    out.append(json.substr(run, i - run));
    const char32_t c = next_code_point(json, i);
    i = std::min(i, json.size());  // a sequence cut short at the end stops at the end
    if (c > 0xFFFF) {
      const unsigned v = static_cast<unsigned>(c) - 0x10000;
      escape(out, 0xD800 + (v >> 10));
      escape(out, 0xDC00 + (v & 0x3FF));
    } else {
      escape(out, static_cast<unsigned>(c));
    }
    run = i;
  }
  out.append(json.substr(run));
  return out;
}

std::string to_pretty(const Json& v) {
  std::string out;
  append_value(out, v, 2, 0);
  return out;
}
std::string to_pretty(const OrderedJson& v) {
  std::string out;
  append_value(out, v, 2, 0);
  return out;
}
std::string to_compact(const Json& v) {
  std::string out;
  append_value(out, v, 0, 0);
  return out;
}
std::string to_compact(const OrderedJson& v) {
  std::string out;
  append_value(out, v, 0, 0);
  return out;
}
void append_compact(std::string& out, const Json& v) { append_value(out, v, 0, 0); }
void append_pretty(std::string& out, const Json& v, std::size_t depth) { append_value(out, v, 2, depth); }

namespace {

// Adds to `total` and tells whether it is still within `limit`.
bool add_length(std::size_t& total, std::size_t n, std::size_t limit) {
  total = n > limit - std::min(total, limit) ? limit + 1 : total + n;
  return total <= limit;
}

std::size_t quoted_length(std::string_view s) {
  std::size_t n = 2;
  for (unsigned char c : s) {
    if (c == '"' || c == '\\' || c == '\b' || c == '\f' || c == '\n' || c == '\r' || c == '\t') {
      n += 2;
    } else if (c < 0x20) {
      n += 6;
    } else {
      n += 1;
    }
  }
  return n;
}

bool count_compact(const Json& v, std::size_t& total, std::size_t limit) {
  switch (v.type()) {
    case Json::value_t::string: return add_length(total, quoted_length(v.get_ref<const std::string&>()), limit);
    case Json::value_t::array: {
      if (!add_length(total, v.empty() ? 2 : 1 + v.size(), limit)) return false;
      for (const auto& item : v) {
        if (!count_compact(item, total, limit)) return false;
      }
      return true;
    }
    case Json::value_t::object: {
      if (!add_length(total, v.empty() ? 2 : 1 + 2 * v.size(), limit)) return false;
      for (const auto& [key, value] : v.items()) {
        if (!add_length(total, quoted_length(key), limit) || !count_compact(value, total, limit)) return false;
      }
      return true;
    }
    case Json::value_t::number_integer:
      return add_length(total, fmt::formatted_size("{}", v.get<std::int64_t>()), limit);
    case Json::value_t::number_unsigned:
      return add_length(total, fmt::formatted_size("{}", v.get<std::uint64_t>()), limit);
    case Json::value_t::number_float: return add_length(total, format_float(v.get<double>()).size(), limit);
    case Json::value_t::boolean: return add_length(total, v.get<bool>() ? 4 : 5, limit);
    default: return add_length(total, 4, limit);
  }
}

}  // namespace

std::size_t compact_length(const Json& v, std::size_t limit) {
  std::size_t total = 0;
  count_compact(v, total, limit);
  return total;
}

std::string format_float(double d) {
  if (std::isnan(d) || std::isinf(d)) return "null";
  char buf[64];
  auto res = std::to_chars(buf, buf + sizeof buf, d);
  std::string s(buf, res.ptr);
  if (s.find_first_of(".eE") == std::string::npos) s += ".0";
  return s;
}

}  // namespace tessaverdin
