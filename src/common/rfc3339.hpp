// An instant together with the UTC offset it is shown in, its RFC 3339 text form, and the
// lenient reader of that form. Session records store their creation time this way: the text
// carries the local wall-clock time and offset, the comparisons use the instant alone.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "common/time.hpp"

namespace tessaverdin {

struct ZonedTime {
  std::int64_t unix_seconds = 0;    // whole seconds since the Unix epoch (UTC), floored
  std::uint32_t nanos = 0;          // 0..999,999,999 within that second
  std::int32_t offset_seconds = 0;  // east of UTC

  // Same instant (offsets play no part).
  bool same_instant(const ZonedTime& o) const { return unix_seconds == o.unix_seconds && nanos == o.nanos; }
  bool later_than(const ZonedTime& o) const {
    return unix_seconds != o.unix_seconds ? unix_seconds > o.unix_seconds : nanos > o.nanos;
  }
  bool operator==(const ZonedTime&) const = default;
};

// `t` with the offset the machine's local zone has at that instant.
ZonedTime zoned_local(SystemTime t);
// The same instant re-expressed in the machine's local zone.
ZonedTime to_local_zone(const ZonedTime& t);

// "2024-03-07T14:05:09+02:00": the wall-clock time at the offset, a fraction only when the
// nanoseconds are not zero (3, 6 or 9 digits, the fewest that are exact), "Z" for a zero offset.
std::string format_rfc3339(const ZonedTime& t);

// Reads "YYYY-MM-DD", a separator (T, t or a blank), "HH:MM:SS", an optional fraction (digits
// past the ninth are dropped) and an offset ("Z", "z", "UTC" in any case, or "+HH:MM"/"-HH:MM"),
// optionally followed by white space. A leap second (second 60) reads as second 59 with its
// fraction. The offset of the text is kept in the result. Throws
// Error with one of "premature end of input", "input contains invalid characters",
// "input is out of range", "trailing input".
ZonedTime parse_rfc3339(std::string_view text);

}  // namespace tessaverdin
