#include "platform/known_folders.hpp"

#include <cstdlib>

#include "platform/home.hpp"

namespace tessaverdin::platform {

namespace {

std::optional<std::filesystem::path> xdg_or_home(const char* var, const char* under_home) {
  if (const char* v = std::getenv(var); v != nullptr && v[0] == '/') return std::filesystem::path(v);
  if (auto home = home_dir()) return *home / under_home;
  return std::nullopt;
}

}  // namespace

std::optional<std::filesystem::path> profile_dir() { return home_dir(); }

std::optional<std::filesystem::path> roaming_app_data_dir() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_app_data_dir() {
  return xdg_or_home("XDG_DATA_HOME", ".local/share");
}

}  // namespace tessaverdin::platform
