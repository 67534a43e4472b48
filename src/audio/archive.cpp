#include "audio/archive.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <unistd.h>

#include <cerrno>

#include <fmt/format.h>

#include "common/error.hpp"

namespace tessaverdin::audio {

namespace {
// 0 or the errno value.
int try_rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS) return e;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    e = errno;
    ::unlink(to.c_str());
    return e;
  }
  return 0;
}
}  // namespace

void rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) {
  if (int e = try_rename_no_replace(from, to)) throw os_error(e);
}

std::string archive_audio(const std::filesystem::path& dir, SystemTime now) {
  const std::string stamp = format_local(now, "%Y%m%d_%H%M%S");
  for (unsigned n = 1;; ++n) {
    std::string name = n == 1 ? fmt::format("audio_{}.wav", stamp) : fmt::format("audio_{}_{}.wav", stamp, n);
    int e = try_rename_no_replace(dir / kAudioFileName, dir / name);
    if (e == 0) return name;
    if (e != EEXIST || n >= 10000) throw os_error(e);
  }
}

}  // namespace tessaverdin::audio
