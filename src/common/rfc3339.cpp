/*
 * Converts between instants and RFC 3339 text. zoned_local and to_local_zone attach the local
 * zone's UTC offset to an instant, and format_rfc3339 prints a ZonedTime as date, time, optional
 * fraction and offset. parse_rfc3339 reads such text back through the private Cursor. A ZonedTime
 * holds Unix seconds, a nanosecond fraction and the offset in seconds east of UTC: the formatter
 * adds the offset to get wall-clock fields, and the parser subtracts it. Parse failures throw
 * Error with one of four messages: premature end, invalid characters, out of range, or trailing
 * input.
 */
#include "common/rfc3339.hpp"

#include <chrono>
#include <ctime>

#include <fmt/format.h>

#include "common/error.hpp"

namespace tessaverdin {

namespace {

std::int32_t local_offset_at(std::int64_t unix_seconds) {
  std::time_t tt = static_cast<std::time_t>(unix_seconds);
  std::tm tm{};
  // If the conversion fails, the offset falls back to 0, which the formatter then prints as Z.
  if (localtime_r(&tt, &tm) == nullptr) return 0;
  return static_cast<std::int32_t>(tm.tm_gmtoff);
}

std::int64_t floor_div(std::int64_t a, std::int64_t b) {
  std::int64_t q = a / b;
  // Rounds toward negative infinity instead of zero, so floor_div(-1, 86400) is -1, not 0.
  // Instants before 1970 therefore land on the previous day with a non-negative remainder.
  if ((a % b != 0) && ((a < 0) != (b < 0))) --q;
  return q;
}

class Cursor {
 public:
  explicit Cursor(std::string_view s) : s_(s) {}

  bool at_end() const { return i_ >= s_.size(); }
  // peek does not check bounds, so every caller tests at_end first.
  char peek() const { return s_[i_]; }
  void skip() { ++i_; }

  // Reads exactly n digits and throws on fewer or on a non-digit, so every field has a fixed
  // width: a year needs all four digits.
  unsigned digits(std::size_t n) {
    unsigned v = 0;
    for (std::size_t k = 0; k < n; ++k) {
      if (at_end()) throw Error("premature end of input");
      char c = s_[i_];
      if (c < '0' || c > '9') throw Error("input contains invalid characters");
      v = v * 10 + static_cast<unsigned>(c - '0');
      ++i_;
    }
    return v;
  }

  void expect(char c) {
    if (at_end()) throw Error("premature end of input");
    if (s_[i_] != c) throw Error("input contains invalid characters");
    ++i_;
  }

  std::string_view rest() const { return s_.substr(i_); }
  void advance(std::size_t n) { i_ += n; }

 private:
  std::string_view s_;
  std::size_t i_ = 0;
};

bool is_space(char c) { return c == ' ' || c == '\t' || c == '\n' || c == '\r' || c == '\f' || c == '\v'; }

}  // namespace

ZonedTime zoned_local(SystemTime t) {
  auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(t.time_since_epoch()).count();
  ZonedTime z;
  z.unix_seconds = floor_div(ns, 1'000'000'000);
  // Because the seconds are floored, nanos stays within 0 to 999999999 even for negative counts:
  // -1 ns gives seconds -1 and nanos 999999999.
  z.nanos = static_cast<std::uint32_t>(ns - z.unix_seconds * 1'000'000'000);
  z.offset_seconds = local_offset_at(z.unix_seconds);
  return z;
}

ZonedTime to_local_zone(const ZonedTime& t) {
  ZonedTime z = t;
  z.offset_seconds = local_offset_at(t.unix_seconds);
  return z;
}

std::string format_rfc3339(const ZonedTime& t) {
  using namespace std::chrono;
  std::int64_t local = t.unix_seconds + t.offset_seconds;
  std::int64_t days = floor_div(local, 86400);
  // floor_div keeps secs within 0 to 86399. A local value of -1 gives days -1 and secs 86399,
  // which prints as 23:59:59 on the day before.
  std::int64_t secs = local - days * 86400;
  year_month_day ymd{sys_days{std::chrono::days{days}}};
  std::string out = fmt::format("{:04}-{:02}-{:02}T{:02}:{:02}:{:02}", static_cast<int>(ymd.year()),
                                static_cast<unsigned>(ymd.month()), static_cast<unsigned>(ymd.day()), secs / 3600,
                                (secs % 3600) / 60, secs % 60);
  if (t.nanos != 0) {
    // The fraction uses the shortest of 3, 6 or 9 digits that loses nothing: 500000000 ns prints
    // .500, 1500000 ns prints .001500, and 1500 ns prints .000001500.
    if (t.nanos % 1'000'000 == 0) {
      out += fmt::format(".{:03}", t.nanos / 1'000'000);
    } else if (t.nanos % 1'000 == 0) {
      out += fmt::format(".{:06}", t.nanos / 1'000);
    } else {
      out += fmt::format(".{:09}", t.nanos);
    }
  }
  if (t.offset_seconds == 0) {
    out += 'Z';
  } else {
    // The offset prints as a sign with HH:MM, and any leftover seconds of the offset are dropped.
    // An offset of exactly 0 always prints as Z, never as +00:00.
    std::int32_t off = t.offset_seconds < 0 ? -t.offset_seconds : t.offset_seconds;
    out += fmt::format("{}{:02}:{:02}", t.offset_seconds < 0 ? '-' : '+', off / 3600, (off % 3600) / 60);
  }
  return out;
}

ZonedTime parse_rfc3339(std::string_view text) {
  using namespace std::chrono;
  Cursor c(text);
  unsigned y = c.digits(4);
  c.expect('-');
  unsigned mo = c.digits(2);
  c.expect('-');
  unsigned d = c.digits(2);
  if (c.at_end()) throw Error("premature end of input");
  char sep = c.peek();
  // Date and time may be separated by T, t or a space.
  if (sep != 'T' && sep != 't' && sep != ' ') throw Error("input contains invalid characters");
  c.skip();
  unsigned h = c.digits(2);
  c.expect(':');
  unsigned mi = c.digits(2);
  c.expect(':');
  unsigned s = c.digits(2);

  std::uint32_t nanos = 0;
  if (!c.at_end() && c.peek() == '.') {
    c.skip();
    std::size_t count = 0;
    std::uint32_t scale = 100'000'000;
    while (!c.at_end() && c.peek() >= '0' && c.peek() <= '9') {
      // Digits past the ninth are consumed but ignored, so the fraction is truncated, not rounded.
      if (count < 9) {
        nanos += static_cast<std::uint32_t>(c.peek() - '0') * scale;
        scale /= 10;
      }
      ++count;
      c.skip();
    }
    // A dot must be followed by at least one digit.
    if (count == 0) {
      if (c.at_end()) throw Error("premature end of input");
      throw Error("input contains invalid characters");
    }
  }

  if (c.at_end()) throw Error("premature end of input");
  std::int32_t offset = 0;
  char o = c.peek();
  if (o == 'Z' || o == 'z') {
    c.skip();
  } else if (o == '+' || o == '-') {
    c.skip();
    unsigned oh = c.digits(2);
    c.expect(':');
    unsigned om = c.digits(2);
    // Offsets are range-checked here, but the date and time only after the whole text is read, so
    // a trailing-input error is reported before an out-of-range date.
    if (oh > 23 || om > 59) throw Error("input is out of range");
    offset = static_cast<std::int32_t>(oh * 3600 + om * 60);
    if (o == '-') offset = -offset;
  } else {
    // Besides Z and numeric offsets, utc in any letter case is accepted as a zero offset. A
    // partial match that runs to the end of the text counts as a premature end.
    std::string_view r = c.rest();
    auto lower = [](char ch) { return static_cast<char>(ch >= 'A' && ch <= 'Z' ? ch + 32 : ch); };
    constexpr std::string_view kUtc = "utc";
    std::size_t k = 0;
    while (k < kUtc.size() && k < r.size() && lower(r[k]) == kUtc[k]) ++k;
    if (k == kUtc.size()) {
      c.advance(k);
    } else if (k == r.size()) {
      throw Error("premature end of input");
    } else {
      throw Error("input contains invalid characters");
    }
  }
  while (!c.at_end() && is_space(c.peek())) c.skip();
  if (!c.at_end()) throw Error("trailing input");

  year_month_day ymd{year{static_cast<int>(y)}, month{mo}, day{d}};
  // ymd.ok() rejects values such as month 13 or February 30, and seconds up to 60 pass so that
  // leap seconds are accepted.
  if (!ymd.ok() || h > 23 || mi > 59 || s > 60) throw Error("input is out of range");
  // A leap second has no instant of its own in Unix time: it reads as the last second of its
  // minute, keeping its fraction, so a record written during one still opens.
  if (s == 60) s = 59;
  std::int64_t days = sys_days{ymd}.time_since_epoch().count();
  ZonedTime z;
  // Subtracting the offset turns local wall time into UTC: 12:00 at +02:00 gives 10:00 UTC.
  z.unix_seconds = days * 86400 + h * 3600 + mi * 60 + s - offset;
  z.nanos = nanos;
  // The parsed offset is kept so the value formats back in the same zone.
  z.offset_seconds = offset;
  return z;
}

}  // namespace tessaverdin
