// Writing files into a session folder without ever replacing what is there: a new file is
// written under a temporary name and then linked under the first free name ("stem (2).ext",
// "stem (3).ext", ...) with a rename that refuses to replace, so a name taken meanwhile is
// skipped rather than overwritten. Errors are thrown as Error with the OS text.
#pragma once

#include <filesystem>
#include <string>
#include <string_view>

namespace tessaverdin::documents {

// Copies the regular file at `source` (links followed) into `dir` under the first free form of
// `name` and returns the name used. A source that is not a regular file is refused ("not a
// regular file") before anything is written.
std::string copy_into_folder(const std::filesystem::path& source, const std::filesystem::path& dir,
                             std::string_view name, bool with_sidecar);

// Moves `from`, a file on the same file system, into `dir` under the first free form of `name`.
std::string move_into_folder(const std::filesystem::path& from, const std::filesystem::path& dir, std::string_view name,
                             bool with_sidecar);

// The first free form of `name` in `dir` right now, for a file that someone else will create.
std::string choose_free_name(const std::filesystem::path& dir, std::string_view name, bool with_sidecar);

// A new private folder inside `dir` (mode 0700, name beginning with "."), removed with all its
// content when the object ends.
class PrivateFolder {
 public:
  explicit PrivateFolder(const std::filesystem::path& dir, std::string_view prefix);
  ~PrivateFolder();
  PrivateFolder(const PrivateFolder&) = delete;
  PrivateFolder& operator=(const PrivateFolder&) = delete;
  const std::filesystem::path& path() const { return path_; }

 private:
  std::filesystem::path path_;
};

}  // namespace tessaverdin::documents
