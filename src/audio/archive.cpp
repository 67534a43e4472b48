/*
 * Renames audio.wav to a timestamped name that must not exist yet, trying numbered names in turn;
 * any error other than EEXIST, or reaching try 10000, is thrown.
 */
#include "audio/archive.hpp"

#include <cerrno>

#include <fmt/format.h>

#include "common/error.hpp"
#include "platform/file.hpp"

namespace tessaverdin::audio {

std::string archive_audio(const std::filesystem::path& dir, SystemTime now) {
  const std::string stamp = format_local(now, "%Y%m%d_%H%M%S");
  for (unsigned n = 1;; ++n) {
    std::string name = store::archived_take_name(stamp, n);
    int e = platform::rename_no_replace(dir / kAudioFileName, dir / name);
    if (e == 0) return name;
    if (e != EEXIST || n >= 10000) throw os_error(e);
  }
}

}  // namespace tessaverdin::audio
