// The user's known folders as this platform has them. The program was designed around three
// per-user folders: the profile (the home folder), the roaming application data and the local
// application data. Here they map onto the XDG base directories: roaming application data is
// $XDG_CONFIG_HOME (default ~/.config), local application data is $XDG_DATA_HOME (default
// ~/.local/share). An XDG variable that is unset, empty or not an absolute path is ignored, as
// the XDG base-directory rules ask.
#pragma once

#include <filesystem>
#include <optional>

namespace tessaverdin::platform {

// The home folder (home.hpp's home_dir()).
std::optional<std::filesystem::path> profile_dir();
// $XDG_CONFIG_HOME, else <home>/.config; none without either.
std::optional<std::filesystem::path> roaming_app_data_dir();
// $XDG_DATA_HOME, else <home>/.local/share; none without either.
std::optional<std::filesystem::path> local_app_data_dir();

}  // namespace tessaverdin::platform
