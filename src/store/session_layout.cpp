/*
 * Builds the names a session folder's files take and answers whether a name is already claimed by
 * the session itself, so an imported document cannot overwrite or pose as one.
 * is_reserved_session_name checks the fixed names first, then the "export." prefix and
 * ".text.json" suffix, and finally the archived-take shape.
 */
#include "store/session_layout.hpp"

#include <fmt/format.h>

namespace tessaverdin::store {

namespace {

constexpr std::string_view kTakePrefix = "audio_";
constexpr std::string_view kTakeSuffix = ".wav";
constexpr std::string_view kExportPrefix = "export.";

bool all_digits(std::string_view s) {
  if (s.empty()) return false;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
  }
  return true;
}

}  // namespace

std::string archived_take_name(std::string_view stamp, unsigned n) {
  // An n of 0 or 1 gives the unnumbered name, so the first archive of a stamp carries no "_1".
  if (n <= 1) return fmt::format("{}{}{}", kTakePrefix, stamp, kTakeSuffix);
  return fmt::format("{}{}_{}{}", kTakePrefix, stamp, n, kTakeSuffix);
}

bool is_archived_take_name(std::string_view name) {
  // The shortest accepted name is 6 + 15 + 4 = 25 bytes ("audio_", eight digits, "_", six digits,
  // ".wav"); this check also keeps mid[8] and the substr calls below in range.
  if (name.size() < kTakePrefix.size() + 15 + kTakeSuffix.size()) return false;
  if (!name.starts_with(kTakePrefix) || !name.ends_with(kTakeSuffix)) return false;
  std::string_view mid = name.substr(kTakePrefix.size(), name.size() - kTakePrefix.size() - kTakeSuffix.size());
  if (!all_digits(mid.substr(0, 8)) || mid[8] != '_' || !all_digits(mid.substr(9, 6))) return false;
  std::string_view rest = mid.substr(15);
  // A bare trailing "_" is refused because all_digits rejects the empty string;
  // "audio_12345678_123456_2.wav" passes with rest "_2".
  return rest.empty() || (rest[0] == '_' && all_digits(rest.substr(1)));
}

std::string document_copy_temp_name(std::uint64_t pid, std::uint64_t counter) {
  return fmt::format(".import-{}-{}.tmp", pid, counter);
}

std::string private_folder_prefix(std::string_view purpose) { return fmt::format(".{}-", purpose); }

bool is_reserved_session_name(std::string_view name) {
  if (name == kSessionFileName || name == kEventsFileName || name == kAudioFileName || name == kAudioImportTempName) {
    return true;
  }
  if (name.starts_with(kExportPrefix)) return true;
  if (name.ends_with(kTextSidecarSuffix)) return true;
  return is_archived_take_name(name);
}

}  // namespace tessaverdin::store
