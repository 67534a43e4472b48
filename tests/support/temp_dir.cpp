/*
 * Test scaffolding for files and the environment. TempDir makes a uniquely named folder with
 * mkdtemp and removes its whole tree on destruction, ignoring errors. ScopedHome saves HOME and
 * puts it back on destruction, or unsets it if it was unset before.
 */
#include "support/temp_dir.hpp"

#include <cstdlib>
#include <fstream>
#include <sstream>
#include <stdexcept>

namespace tessaverdin::testing {

TempDir::TempDir() : TempDir(std::filesystem::temp_directory_path()) {}

TempDir::TempDir(const std::filesystem::path& base) {
  std::string tmpl = (base / "tv-test-XXXXXX").string();
  // mkdtemp replaces the six X's in place, so tmpl holds the created path afterwards.
  if (::mkdtemp(tmpl.data()) == nullptr) throw std::runtime_error("mkdtemp failed in " + base.string());
  path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

ScopedHome::ScopedHome(std::optional<std::filesystem::path> home) {
  if (const char* h = std::getenv("HOME")) old_ = h;
  if (home) {
    ::setenv("HOME", home->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

ScopedHome::~ScopedHome() {
  if (old_) {
    ::setenv("HOME", old_->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
}

void write_text(const std::filesystem::path& p, std::string_view bytes) {
  // Missing parent folders are created, and an existing file is truncated.
  std::filesystem::create_directories(p.parent_path());
  std::ofstream f(p, std::ios::binary | std::ios::trunc);
  f.write(bytes.data(), static_cast<std::streamsize>(bytes.size()));
  if (!f) throw std::runtime_error("write failed: " + p.string());
}

std::string read_text(const std::filesystem::path& p) {
  std::ifstream f(p, std::ios::binary);
  std::ostringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tessaverdin::testing
