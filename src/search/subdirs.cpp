/*
 * Lists a folder with POSIX opendir and readdir and keeps only the entries that are directories,
 * sorted by name. The entry's own type decides; when the file system reports DT_UNKNOWN, an
 * fstatat that does not follow links decides instead.
 */
#include "search/subdirs.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <sys/stat.h>

#include <algorithm>
#include <cerrno>

#include "common/error.hpp"
#include "common/text.hpp"

namespace tessaverdin::search {

std::vector<std::string> list_subdirs(const std::filesystem::path& folder) {
  struct stat st {};
  // A folder that cannot be stat'ed returns an empty list before opendir, so a missing folder is
  // not an error.
  if (::stat(folder.c_str(), &st) != 0) return {};
  DIR* dir = ::opendir(folder.c_str());
  if (dir == nullptr) throw os_error(errno);
  std::vector<std::string> names;
  for (;;) {
    // readdir returns null both at the end of the listing and on failure, so errno is zeroed first
    // and only a changed errno means failure.
    errno = 0;
    struct dirent* e = ::readdir(dir);
    if (e == nullptr) {
      int err = errno;
      ::closedir(dir);
      if (err != 0) throw os_error(err);
      break;
    }
    std::string_view name = e->d_name;
    if (name.empty() || name[0] == '.' || !is_valid_utf8(name)) continue;
    bool is_dir = e->d_type == DT_DIR;
    if (e->d_type == DT_UNKNOWN) {
      struct stat est {};
      if (::fstatat(::dirfd(dir), e->d_name, &est, AT_SYMLINK_NOFOLLOW) != 0) {
        int err = errno;
        ::closedir(dir);
        throw os_error(err);
      }
      is_dir = S_ISDIR(est.st_mode);
    }
    if (is_dir) names.emplace_back(name);
  }
  std::sort(names.begin(), names.end());
  return names;
}

}  // namespace tessaverdin::search
