// Test helpers: a temporary folder removed at the end of the test, a scoped $HOME, and small
// file writers.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaverdin::testing {

class TempDir {
 public:
  TempDir();
  // Made inside `base` instead of the system's temporary folder.
  explicit TempDir(const std::filesystem::path& base);
  ~TempDir();
  TempDir(const TempDir&) = delete;
  TempDir& operator=(const TempDir&) = delete;
  const std::filesystem::path& path() const { return path_; }
  std::filesystem::path operator/(std::string_view name) const { return path_ / name; }

 private:
  std::filesystem::path path_;
};

// Sets $HOME (or unsets it with nullopt) for the scope, restoring the old value after.
class ScopedHome {
 public:
  explicit ScopedHome(std::optional<std::filesystem::path> home);
  ~ScopedHome();

 private:
  std::optional<std::string> old_;
};

void write_text(const std::filesystem::path& p, std::string_view bytes);
std::string read_text(const std::filesystem::path& p);

}  // namespace tessaverdin::testing
