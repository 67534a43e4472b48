// The writers, and the sizes of a parsed value a caller may need before writing it: the compact
// length and the value count.
#include "common/json.hpp"

#include <algorithm>
#include <charconv>
#include <cmath>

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

std::string to_pretty(const Json& v) { return v.dump(2, ' ', false, Json::error_handler_t::replace); }
std::string to_pretty(const OrderedJson& v) { return v.dump(2, ' ', false, OrderedJson::error_handler_t::replace); }
std::string to_compact(const Json& v) { return v.dump(-1, ' ', false, Json::error_handler_t::replace); }
std::string to_compact(const OrderedJson& v) { return v.dump(-1, ' ', false, OrderedJson::error_handler_t::replace); }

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
