// The reader: the value shapes measured before anything is built, one parser for both forms (the
// generic value and the positioned document), the document's nodes and positions, and the
// light value count that doors refuse calls by.
#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>
#include <cstring>
#include <limits>
#include <new>

#include <fmt/format.h>

namespace tessaverdin {

JsonError::JsonError(std::string message, JsonPos pos)
    : Error(fmt::format("{} at line {} column {}", message, pos.line, pos.column)),
      message_(std::move(message)),
      pos_(pos) {}

namespace {

// What the parser needs to know before it builds anything: how many values each container
// holds, so that every array and node block is allocated once at its final size. Growing them
// by doubling instead would hold up to three times the values while the last copy is made.
struct Shape {
  std::vector<std::uint32_t> counts;  // per container, in opening order: items, or members
  std::size_t block_bytes = 0;        // node blocks of all containers
  std::size_t string_bytes = 0;       // decoded strings (never longer than their text)
};

constexpr std::size_t kBlockHeader = sizeof(std::size_t);
static_assert(sizeof(JsonNode) == 16 && sizeof(JsonMember) == 32 && alignof(JsonNode) <= kBlockHeader);
constexpr std::size_t kStringHeader = sizeof(std::size_t);

std::size_t block_size(std::uint32_t count, bool object) {
  if (count == 0) return 0;
  return kBlockHeader + std::size_t{count} * (object ? sizeof(JsonMember) : sizeof(JsonNode));
}

// A light scan that tells strings apart and counts commas; it validates nothing. Wherever the
// parser accepts a prefix of the input, the scan read that prefix the same way, so its counts
// are exact for valid input and never too small for a container the parser is still reading.
// It stops at the nesting limit: the parser fails there before it needs further counts.
Shape measure(std::string_view s) {
  Shape shape;
  struct Open {
    std::size_t index;
    bool object;
  };
  Open stack[kJsonMaxDepth];
  std::size_t depth = 0;
  auto mark_value = [&] {
    if (depth > 0 && shape.counts[stack[depth - 1].index] == 0) shape.counts[stack[depth - 1].index] = 1;
  };
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n; ++i) {
    char c = s[i];
    switch (c) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case ':': break;
      case '"': {
        mark_value();
        std::size_t j = i + 1;
        while (j < n && s[j] != '"') j += s[j] == '\\' ? 2 : 1;
        shape.string_bytes += kStringHeader + (std::min(j, n) - i - 1);
        i = j;
        break;
      }
      case '[':
      case '{':
        mark_value();
        if (depth == kJsonMaxDepth) goto done;
        stack[depth++] = {shape.counts.size(), c == '{'};
        shape.counts.push_back(0);
        break;
      case ']':
      case '}':
        if (depth == 0) goto done;
        --depth;
        shape.block_bytes += block_size(shape.counts[stack[depth].index], stack[depth].object);
        break;
      case ',':
        if (depth > 0) {
          std::uint32_t& count = shape.counts[stack[depth - 1].index];
          if (count < std::numeric_limits<std::uint32_t>::max()) ++count;
        }
        break;
      default: mark_value();
    }
  }
done:
  while (depth > 0) {
    --depth;
    shape.block_bytes += block_size(shape.counts[stack[depth].index], stack[depth].object);
  }
  return shape;
}

// Builds the generic value directly.
class JsonBuilder {
 public:
  using Value = Json;
  using Container = Json;
  using Key = std::string;

  Json null(std::size_t) { return Json(nullptr); }
  Json boolean(std::size_t, bool b) { return Json(b); }
  Json int_number(std::size_t, std::int64_t v) { return Json(v); }
  Json uint_number(std::size_t, std::uint64_t v) { return Json(v); }
  Json float_number(std::size_t, double v) { return Json(v); }
  Json string(std::size_t, const std::string& s) { return Json(s); }
  std::string key(std::size_t, const std::string& s) { return s; }

  Json begin_array(std::size_t, std::uint32_t count) {
    Json a = Json::array();
    a.get_ref<Json::array_t&>().reserve(count);
    return a;
  }
  void push(Json& a, Json&& v) { a.get_ref<Json::array_t&>().push_back(std::move(v)); }
  Json begin_object(std::size_t, std::uint32_t) { return Json::object(); }
  void member(Json& o, std::string&& k, Json&& v) {
    o.get_ref<Json::object_t&>().insert_or_assign(std::move(k), std::move(v));
  }
  Json end(Json& c) { return std::move(c); }
};

}  // namespace

// Builds nodes into the blocks measured beforehand; `text` is the document's copy of the input.
class JsonNodeBuilder {
 public:
  using Value = JsonNode;
  using Key = JsonNode;
  struct Container {
    JsonNode node;
    std::byte* block = nullptr;
    std::size_t capacity = 0;
    std::size_t size = 0;
  };

  JsonNodeBuilder(const char* text, std::byte* blocks, std::size_t block_bytes, char* strings, std::size_t string_bytes)
      : text_(text), blocks_(blocks), blocks_left_(block_bytes), strings_(strings), strings_left_(string_bytes) {}

  JsonNode null(std::size_t at) { return make(JsonNode::Kind::Null, at); }
  JsonNode boolean(std::size_t at, bool b) {
    JsonNode v = make(JsonNode::Kind::Bool, at);
    v.value_.boolean = b;
    return v;
  }
  JsonNode int_number(std::size_t at, std::int64_t i) {
    JsonNode v = make(JsonNode::Kind::Int, at);
    v.value_.i = i;
    return v;
  }
  JsonNode uint_number(std::size_t at, std::uint64_t u) {
    JsonNode v = make(JsonNode::Kind::UInt, at);
    v.value_.u = u;
    return v;
  }
  JsonNode float_number(std::size_t at, double f) {
    JsonNode v = make(JsonNode::Kind::Float, at);
    v.value_.f = f;
    return v;
  }
  JsonNode string(std::size_t at, const std::string& s) {
    JsonNode v = make(JsonNode::Kind::String, at);
    std::size_t need = kStringHeader + s.size();
    if (need > strings_left_) throw JsonError("input too large", {});
    std::size_t len = s.size();
    std::memcpy(strings_, &len, kStringHeader);
    std::memcpy(strings_ + kStringHeader, s.data(), len);
    v.value_.bytes = strings_;
    strings_ += need;
    strings_left_ -= need;
    return v;
  }
  JsonNode key(std::size_t at, const std::string& s) { return string(at, s); }

  Container begin_array(std::size_t at, std::uint32_t count) {
    return begin(JsonNode::Kind::Array, at, count, sizeof(JsonNode));
  }
  Container begin_object(std::size_t at, std::uint32_t count) {
    return begin(JsonNode::Kind::Object, at, count, sizeof(JsonMember));
  }
  void push(Container& a, JsonNode&& v) { new (slot(a, sizeof(JsonNode))) JsonNode(v); }
  void member(Container& o, JsonNode&& k, JsonNode&& v) { new (slot(o, sizeof(JsonMember))) JsonMember(k, v); }
  JsonNode end(Container& c) {
    if (c.block != nullptr) new (c.block) std::size_t(c.size);
    return c.node;
  }

 private:
  JsonNode make(JsonNode::Kind kind, std::size_t at) const {
    JsonNode v;
    v.word_ =
        reinterpret_cast<std::uintptr_t>(text_ + at) | (static_cast<std::uintptr_t>(kind) << JsonNode::kKindShift);
    return v;
  }

  Container begin(JsonNode::Kind kind, std::size_t at, std::uint32_t count, std::size_t child_size) {
    Container c;
    c.node = make(kind, at);
    c.node.value_.block = nullptr;
    if (count == 0) return c;
    std::size_t need = kBlockHeader + std::size_t{count} * child_size;
    if (need > blocks_left_) throw JsonError("input too large", {});
    c.block = blocks_;
    c.capacity = count;
    c.node.value_.block = c.block;
    blocks_ += need;
    blocks_left_ -= need;
    return c;
  }

  void* slot(Container& c, std::size_t child_size) {
    // Only a container holding more than 2^32 values can outgrow its count.
    if (c.size == c.capacity) throw JsonError("input too large", {});
    return c.block + kBlockHeader + c.size++ * child_size;
  }

  const char* text_;
  std::byte* blocks_;
  std::size_t blocks_left_;
  char* strings_;
  std::size_t strings_left_;
};

namespace {

template <class Builder>
class Parser {
 public:
  using Value = typename Builder::Value;

  Parser(std::string_view s, const Shape& shape, Builder& builder) : s_(s), shape_(shape), b_(builder) {}

  Value parse_document() {
    Value v = parse_value(0);
    skip_ws();
    if (i_ < s_.size()) fail_at("trailing characters");
    return v;
  }

 private:
  std::string_view s_;
  const Shape& shape_;
  Builder& b_;
  std::size_t i_ = 0;
  std::size_t line_ = 1;
  std::size_t line_start_ = 0;
  std::size_t containers_ = 0;  // containers opened so far: the index into the shape's counts
  std::string scratch_;         // the string being decoded

  // Position just after the byte before index `idx` (what has been consumed).
  JsonPos after(std::size_t idx) const { return {line_, idx - line_start_}; }
  // Position of the byte at `idx` itself.
  JsonPos at(std::size_t idx) const { return {line_, idx - line_start_ + 1}; }

  [[noreturn]] void fail_at(const char* msg) const { throw JsonError(msg, at(i_)); }
  [[noreturn]] void fail_after(const char* msg) const { throw JsonError(msg, after(i_)); }
  [[noreturn]] void fail_eof(const char* msg) const { throw JsonError(msg, after(s_.size())); }

  bool eof() const { return i_ >= s_.size(); }
  unsigned char peek() const { return static_cast<unsigned char>(s_[i_]); }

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

  std::uint32_t next_count() {
    std::size_t k = containers_++;
    return k < shape_.counts.size() ? shape_.counts[k] : 0;
  }

  Value parse_value(std::size_t depth) {
    skip_ws();
    if (eof()) fail_eof("EOF while parsing a value");
    const std::size_t begin = i_;
    switch (peek()) {
      case 'n': parse_ident("null"); return b_.null(begin);
      case 't': parse_ident("true"); return b_.boolean(begin, true);
      case 'f': parse_ident("false"); return b_.boolean(begin, false);
      case '"':
        ++i_;
        parse_string_body();
        return b_.string(begin, scratch_);
      case '[': {
        if (depth + 1 > kJsonMaxDepth) fail_at("recursion limit exceeded");
        ++i_;
        auto a = b_.begin_array(begin, next_count());
        parse_array(a, depth + 1);
        return b_.end(a);
      }
      case '{': {
        if (depth + 1 > kJsonMaxDepth) fail_at("recursion limit exceeded");
        ++i_;
        auto o = b_.begin_object(begin, next_count());
        parse_object(o, depth + 1);
        return b_.end(o);
      }
      default:
        if (peek() == '-' || (peek() >= '0' && peek() <= '9')) return parse_number(begin);
        fail_at("expected value");
    }
  }

  void parse_ident(std::string_view word) {
    for (char c : word) {
      if (eof()) fail_eof("EOF while parsing a value");
      if (s_[i_] != c) fail_at("expected ident");
      ++i_;
    }
  }

  // An empty list or object, closed at once by `close`.
  bool closes_at_once(char close, const char* eof_message) {
    skip_ws();
    if (eof()) fail_eof(eof_message);
    if (peek() != close) return false;
    ++i_;
    return true;
  }

  // After an item of a list or a member of an object: whether another follows its comma (never
  // `close` itself: a trailing comma is refused), or `close` ends the container.
  bool another_follows(char close, const char* eof_message, const char* expected_message) {
    skip_ws();
    if (eof()) fail_eof(eof_message);
    if (peek() == ',') {
      ++i_;
      skip_ws();
      if (eof()) fail_eof("EOF while parsing a value");
      if (peek() == close) fail_at("trailing comma");
      return true;
    }
    if (peek() != close) fail_at(expected_message);
    ++i_;
    return false;
  }

  void parse_array(typename Builder::Container& a, std::size_t depth) {
    constexpr const char* kEof = "EOF while parsing a list";
    if (closes_at_once(']', kEof)) return;
    do {
      b_.push(a, parse_value(depth));
    } while (another_follows(']', kEof, "expected `,` or `]`"));
  }

  void parse_object(typename Builder::Container& o, std::size_t depth) {
    constexpr const char* kEof = "EOF while parsing an object";
    if (closes_at_once('}', kEof)) return;
    do {
      skip_ws();
      if (eof()) fail_eof(kEof);
      if (peek() != '"') fail_at("key must be a string");
      const std::size_t key_begin = i_;
      ++i_;
      parse_string_body();
      typename Builder::Key key = b_.key(key_begin, scratch_);
      skip_ws();
      if (eof()) fail_eof(kEof);
      if (peek() != ':') fail_at("expected `:`");
      ++i_;
      Value value = parse_value(depth);
      b_.member(o, std::move(key), std::move(value));
    } while (another_follows('}', kEof, "expected `,` or `}`"));
  }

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
    if ((n == 3 && cp < 0x800) || (n == 4 && (cp < 0x10000 || cp > 0x10FFFF)) || (cp >= 0xD800 && cp <= 0xDFFF)) {
      return 0;
    }
    return n;
  }

  // Decodes the string after its opening quote into scratch_.
  void parse_string_body() {
    std::string& out = scratch_;
    out.clear();
    for (;;) {
      if (eof()) fail_eof("EOF while parsing a string");
      unsigned char c = peek();
      if (c == '"') {
        ++i_;
        return;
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
          default: --i_; fail_at("invalid escape");
        }
        continue;
      }
      std::size_t n = utf8_len();
      if (n == 0) fail_at("invalid unicode code point");
      // A run of plain bytes goes in at once.
      std::size_t run = i_ + n;
      while (run < s_.size()) {
        unsigned char r = static_cast<unsigned char>(s_[run]);
        if (r < 0x20 || r >= 0x80 || r == '"' || r == '\\') break;
        ++run;
      }
      out.append(s_.substr(i_, run - i_));
      i_ = run;
    }
  }

  bool digit_next() const { return !eof() && peek() >= '0' && peek() <= '9'; }

  // The digits a number must have here, after its sign, its point or its exponent's mark: one at
  // least.
  void expect_digit() {
    if (eof()) fail_eof("EOF while parsing a value");
    if (!digit_next()) fail_at("invalid number");
  }

  // The digits of a fraction or an exponent, whose value from_chars reads.
  void skip_digits() {
    expect_digit();
    while (digit_next()) ++i_;
  }

  Value parse_number(std::size_t begin) {
    bool negative = false;
    if (peek() == '-') {
      negative = true;
      ++i_;
    }
    expect_digit();
    bool is_float = false;
    bool overflow = false;
    std::uint64_t mag = 0;
    if (peek() == '0') {
      ++i_;
      if (digit_next()) fail_at("invalid number");
    } else {
      while (digit_next()) {
        std::uint64_t d = peek() - '0';
        if (mag > (std::numeric_limits<std::uint64_t>::max() - d) / 10) overflow = true;
        if (!overflow) mag = mag * 10 + d;
        ++i_;
      }
    }
    if (!eof() && peek() == '.') {
      is_float = true;
      ++i_;
      skip_digits();
    }
    if (!eof() && (peek() == 'e' || peek() == 'E')) {
      is_float = true;
      ++i_;
      if (!eof() && (peek() == '+' || peek() == '-')) ++i_;
      skip_digits();
    }
    if (!is_float && !overflow) {
      if (!negative || mag == 0) return b_.uint_number(begin, mag);
      if (mag <= static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) + 1) {
        return b_.int_number(begin, static_cast<std::int64_t>(0 - mag));
      }
    }
    std::string_view text = s_.substr(begin, i_ - begin);
    double d = 0;
    auto res = std::from_chars(text.data(), text.data() + text.size(), d);
    if (res.ec == std::errc::result_out_of_range) {
      // Too small underflows to zero, however it is written; too large is an error.
      if (!below_one(text)) fail_after("number out of range");
      d = negative ? -0.0 : 0.0;
    } else if (res.ec != std::errc()) {
      fail_after("invalid number");
    }
    if (std::isinf(d)) fail_after("number out of range");
    return b_.float_number(begin, d);
  }

  // Whether a number of the JSON grammar is below 1 in magnitude, from the place of its first
  // non-zero digit and its exponent (saturated: digits and exponent can be of any length).
  static bool below_one(std::string_view num) {
    constexpr std::int64_t kCap = std::int64_t{1} << 52;
    std::size_t k = num[0] == '-' ? 1 : 0;
    std::int64_t place = 0;  // decimal exponent of the first non-zero digit
    bool nonzero = false;
    std::size_t int_begin = k;
    while (k < num.size() && num[k] >= '0' && num[k] <= '9') ++k;
    if (num[int_begin] != '0') {
      nonzero = true;
      place = static_cast<std::int64_t>(std::min<std::size_t>(k - int_begin, kCap)) - 1;
    }
    if (k < num.size() && num[k] == '.') {
      std::size_t frac_begin = ++k;
      while (k < num.size() && num[k] >= '0' && num[k] <= '9') {
        if (!nonzero && num[k] != '0') {
          nonzero = true;
          place = -static_cast<std::int64_t>(std::min<std::size_t>(k - frac_begin + 1, kCap));
        }
        ++k;
      }
    }
    if (!nonzero) return true;
    std::int64_t exponent = 0;
    bool exponent_negative = false;
    if (k < num.size() && (num[k] == 'e' || num[k] == 'E')) {
      ++k;
      if (k < num.size() && (num[k] == '+' || num[k] == '-')) exponent_negative = num[k++] == '-';
      while (k < num.size()) {
        exponent = std::min(exponent * 10 + (num[k] - '0'), kCap);
        ++k;
      }
    }
    return place + (exponent_negative ? -exponent : exponent) < 0;
  }
};

// The end of the value whose text starts at `p`, in text that has been parsed whole (so it is
// well formed, and ends with a NUL).
const char* skip_value(const char* p) {
  auto skip_string = [](const char* q) {
    ++q;
    while (*q != '"') q += *q == '\\' ? 2 : 1;
    return q + 1;
  };
  switch (*p) {
    case '"': return skip_string(p);
    case '[':
    case '{': {
      std::size_t depth = 0;
      for (;;) {
        char c = *p;
        if (c == '"') {
          p = skip_string(p);
          continue;
        }
        ++p;
        if (c == '[' || c == '{') {
          ++depth;
        } else if ((c == ']' || c == '}') && --depth == 0) {
          return p;
        }
      }
    }
    case 't':
    case 'n': return p + 4;
    case 'f': return p + 5;
    default:
      while ((*p >= '0' && *p <= '9') || *p == '-' || *p == '+' || *p == '.' || *p == 'e' || *p == 'E') ++p;
      return p;
  }
}

// Line and column of the byte at `p`, counted back to the NUL before the document's text.
JsonPos locate(const char* p) {
  JsonPos pos;
  const char* line_start = nullptr;
  const char* q = p;
  while (q[-1] != '\0') {
    --q;
    if (*q == '\n') {
      if (line_start == nullptr) line_start = q + 1;
      ++pos.line;
    }
  }
  if (line_start == nullptr) line_start = q;
  pos.column = static_cast<std::size_t>(p - line_start) + 1;
  return pos;
}

}  // namespace

std::string_view JsonNode::string() const noexcept {
  if (kind() != Kind::String) return {};
  std::size_t len;
  std::memcpy(&len, value_.bytes, kStringHeader);
  return {value_.bytes + kStringHeader, len};
}

std::span<const JsonNode> JsonNode::items() const noexcept {
  if (kind() != Kind::Array || value_.block == nullptr) return {};
  std::size_t count;
  std::memcpy(&count, value_.block, kBlockHeader);
  return {std::launder(reinterpret_cast<const JsonNode*>(value_.block + kBlockHeader)), count};
}

std::span<const JsonMember> JsonNode::members() const noexcept {
  if (kind() != Kind::Object || value_.block == nullptr) return {};
  std::size_t count;
  std::memcpy(&count, value_.block, kBlockHeader);
  return {std::launder(reinterpret_cast<const JsonMember*>(value_.block + kBlockHeader)), count};
}

JsonPos JsonNode::start() const { return locate(source()); }

JsonPos JsonNode::end() const { return locate(skip_value(source()) - 1); }

Json JsonNode::to_json() const {
  switch (kind()) {
    case Kind::Null: return Json(nullptr);
    case Kind::Bool: return Json(boolean());
    case Kind::Int: return Json(int_value());
    case Kind::UInt: return Json(uint_value());
    case Kind::Float: return Json(float_value());
    case Kind::String: return Json(std::string(string()));
    case Kind::Array: {
      Json a = Json::array();
      auto& out = a.get_ref<Json::array_t&>();
      out.reserve(items().size());
      for (const auto& it : items()) out.push_back(it.to_json());
      return a;
    }
    case Kind::Object: {
      Json o = Json::object();
      auto& out = o.get_ref<Json::object_t&>();
      for (const auto& m : members()) out.insert_or_assign(std::string(m.key()), m.value().to_json());
      return o;
    }
  }
  return Json(nullptr);
}

JsonDocument parse_json_document(std::string_view bytes) {
  Shape shape = measure(bytes);
  JsonDocument doc;
  // The text sits between two NULs: the one before lets a node find the start of its line, the
  // one after ends every scan of a value. Parsed text holds no NUL of its own.
  doc.text_.reset(new char[bytes.size() + 2]);
  doc.text_[0] = '\0';
  std::memcpy(doc.text_.get() + 1, bytes.data(), bytes.size());
  doc.text_[bytes.size() + 1] = '\0';
  const char* text = doc.text_.get() + 1;
  if ((reinterpret_cast<std::uintptr_t>(text + bytes.size()) >> JsonNode::kKindShift) != 0) {
    throw JsonError("input too large", {});
  }
  if (shape.block_bytes > 0) doc.blocks_.reset(new std::byte[shape.block_bytes]);
  if (shape.string_bytes > 0) doc.strings_.reset(new char[shape.string_bytes]);
  JsonNodeBuilder builder(text, doc.blocks_.get(), shape.block_bytes, doc.strings_.get(), shape.string_bytes);
  Parser<JsonNodeBuilder> parser(std::string_view(text, bytes.size()), shape, builder);
  doc.root_ = parser.parse_document();
  return doc;
}

Json parse_json(std::string_view bytes) {
  Shape shape = measure(bytes);
  JsonBuilder builder;
  return Parser<JsonBuilder>(bytes, shape, builder).parse_document();
}

std::optional<Json> try_parse_json(std::string_view bytes) noexcept {
  try {
    return parse_json(bytes);
  } catch (...) {
    return std::nullopt;
  }
}

namespace {

bool is_structural(char c) {
  switch (c) {
    case ' ':
    case '\t':
    case '\r':
    case '\n':
    case ':':
    case ',':
    case '[':
    case ']':
    case '{':
    case '}':
    case '"': return true;
    default: return false;
  }
}

}  // namespace

std::size_t count_json_values(std::string_view s, std::size_t limit) noexcept {
  std::size_t count = 0;
  const std::size_t n = s.size();
  for (std::size_t i = 0; i < n && count <= limit;) {
    switch (s[i]) {
      case ' ':
      case '\t':
      case '\r':
      case '\n':
      case ':':
      case ',':
      case ']':
      case '}': ++i; break;
      case '[':
      case '{':
        ++count;
        ++i;
        break;
      case '"':
        ++count;
        for (++i; i < n && s[i] != '"';) i += s[i] == '\\' ? 2 : 1;
        ++i;
        break;
      default:
        // A number or a literal: one value up to the next structural character.
        ++count;
        ++i;
        while (i < n && !is_structural(s[i])) ++i;
    }
  }
  return std::min(count, limit + 1);
}

}  // namespace tessaverdin
