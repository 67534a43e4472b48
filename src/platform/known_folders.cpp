/*
 * Resolves per-user folders from XDG environment variables, the home folder, the user-dirs.dirs
 * file and the running executable's location. absolute_env accepts only values that start with
 * '/', and xdg_or_home falls back to a fixed part under the home folder. user_dir scans
 * user-dirs.dirs in the roaming folder. base_directory maps each base name onto one of these, with
 * below appending a part only when the base exists. Nothing is cached, so each call rereads the
 * environment and the file.
 */
#include "platform/known_folders.hpp"

#include <cstdlib>
#include <string>

#include "platform/exe_path.hpp"
#include "platform/file.hpp"
#include "platform/home.hpp"

namespace tessaverdin::platform {

namespace {

constexpr std::size_t kUserDirsFileCap = 64 * 1024;

std::optional<std::filesystem::path> absolute_env(const char* var) {
  const char* v = std::getenv(var);
  // An empty value fails here too, since its first character is the terminator and not '/'.
  if (v == nullptr || v[0] != '/') return std::nullopt;
  return std::filesystem::path(v);
}

std::optional<std::filesystem::path> xdg_or_home(const char* var, const char* under_home) {
  if (auto v = absolute_env(var)) return v;
  if (auto home = home_dir()) return *home / under_home;
  return std::nullopt;
}

// One entry of user-dirs.dirs: XDG_<KEY>_DIR="$HOME/Folder" or an absolute path, one per line.
std::optional<std::filesystem::path> user_dir(std::string_view key) {
  auto config = roaming_app_data_dir();
  auto home = home_dir();
  if (!config) return std::nullopt;
  std::string text;
  try {
    text = read_regular_file(*config / "user-dirs.dirs", kUserDirsFileCap);
  } catch (...) {
    return std::nullopt;
  }
  // The key must start the line after leading blanks and be followed directly by '='. A later
  // matching line overwrites `found`, so the last valid entry wins.
  std::string wanted = "XDG_" + std::string(key) + "_DIR=";
  std::optional<std::filesystem::path> found;
  std::size_t pos = 0;
  while (pos < text.size()) {
    std::size_t end = text.find('\n', pos);
    if (end == std::string::npos) end = text.size();
    std::string_view line(text.data() + pos, end - pos);
    pos = end + 1;
    while (!line.empty() && (line.front() == ' ' || line.front() == '\t')) line.remove_prefix(1);
    if (line.substr(0, wanted.size()) != wanted) continue;
    std::string_view value = line.substr(wanted.size());
    // Only double-quoted values count. A value that is neither $HOME-based nor absolute is skipped
    // and leaves any earlier match in place.
    if (value.size() < 2 || value.front() != '"' || value.back() != '"') continue;
    value = value.substr(1, value.size() - 2);
    // The check on character 5 keeps "$HOMEX/..." from matching. For example, "$HOME/Music" with
    // home /home/u gives rest "/Music" and the path /home/u/Music.
    if (value.substr(0, 5) == "$HOME" && (value.size() == 5 || value[5] == '/')) {
      if (!home) continue;
      std::string rest(value.substr(5));
      // "$HOME/" alone means the home folder itself, which the user-dirs rules treat as unset.
      if (rest.empty() || rest == "/") continue;
      found = std::filesystem::path(home->native() + rest);
    } else if (!value.empty() && value.front() == '/') {
      found = std::filesystem::path(std::string(value));
    }
  }
  return found;
}

// A missing base passes straight through, so "applog" without a data folder nests two misses into
// none.
std::optional<std::filesystem::path> below(std::optional<std::filesystem::path> base, std::string_view part) {
  if (!base) return std::nullopt;
  return *base / std::string(part);
}

std::optional<std::filesystem::path> exe_folder() {
  try {
    // A failure to find the executable becomes none rather than an exception.
    return running_exe_path().parent_path();
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace

std::optional<std::filesystem::path> profile_dir() { return home_dir(); }

std::optional<std::filesystem::path> roaming_app_data_dir() { return xdg_or_home("XDG_CONFIG_HOME", ".config"); }

std::optional<std::filesystem::path> local_app_data_dir() { return xdg_or_home("XDG_DATA_HOME", ".local/share"); }

std::optional<std::filesystem::path> base_directory(std::string_view name, std::string_view app_identifier) {
  auto config = [] { return roaming_app_data_dir(); };
  auto data = [] { return local_app_data_dir(); };
  auto cache = [] { return xdg_or_home("XDG_CACHE_HOME", ".cache"); };
  if (name == "home") return home_dir();
  if (name == "config") return config();
  if (name == "data" || name == "localdata") return data();
  if (name == "cache") return cache();
  if (name == "appconfig") return below(config(), app_identifier);
  if (name == "appdata" || name == "applocaldata") return below(data(), app_identifier);
  if (name == "appcache") return below(cache(), app_identifier);
  if (name == "applog") return below(below(data(), app_identifier), "logs");
  if (name == "log") return below(data(), "logs");
  if (name == "font") return below(data(), "fonts");
  if (name == "runtime") return absolute_env("XDG_RUNTIME_DIR");
  if (name == "temp") {
    if (auto t = absolute_env("TMPDIR")) return t;
    // Used when TMPDIR is unset, empty or relative.
    return std::filesystem::path("/tmp");
  }
  if (name == "exe" || name == "resource") return exe_folder();
  if (name == "desktop") {
    if (auto d = user_dir("DESKTOP")) return d;
    return below(home_dir(), "Desktop");
  }
  if (name == "document") return user_dir("DOCUMENTS");
  if (name == "download") return user_dir("DOWNLOAD");
  if (name == "audio") return user_dir("MUSIC");
  if (name == "picture") return user_dir("PICTURES");
  if (name == "public") return user_dir("PUBLICSHARE");
  if (name == "template") return user_dir("TEMPLATES");
  if (name == "video") return user_dir("VIDEOS");
  return std::nullopt;
}

}  // namespace tessaverdin::platform
