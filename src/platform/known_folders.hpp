// The user's known folders as this platform has them. The program was designed around three
// per-user folders: the profile (the home folder), the roaming application data and the local
// application data. Here they map onto the XDG base directories: roaming application data is
// $XDG_CONFIG_HOME (default ~/.config), local application data is $XDG_DATA_HOME (default
// ~/.local/share). An XDG variable that is unset, empty or not an absolute path is ignored, as
// the XDG base-directory rules ask.
#pragma once

#include <array>
#include <string_view>

#include <filesystem>
#include <optional>

namespace tessaverdin::platform {

// The home folder (home.hpp's home_dir()).
std::optional<std::filesystem::path> profile_dir();
// $XDG_CONFIG_HOME, else <home>/.config; none without either.
std::optional<std::filesystem::path> roaming_app_data_dir();
// $XDG_DATA_HOME, else <home>/.local/share; none without either.
std::optional<std::filesystem::path> local_app_data_dir();

// The named base folders that the front end may start a path from (the path plug-in's
// resolve_directory, the file-system plug-in's baseDir) and that the file-system scope's
// variables stand for ("$HOME", "$APPDATA" ...), in ascending byte order; each is also the
// scope variable "$" + its name in upper case.
inline constexpr std::array<std::string_view, 24> kBaseDirectoryNames = {
    "appcache", "appconfig", "appdata",  "applocaldata", "applog",  "audio", "cache",    "config",
    "data",     "desktop",   "document", "download",     "exe",     "font",  "home",     "localdata",
    "log",      "picture",   "public",   "resource",     "runtime", "temp",  "template", "video"};

// The folder a base name stands for, or none when this system has no such folder (no home
// folder, no runtime folder, a user directory that is not set up) or the name is not one of
// kBaseDirectoryNames. The user directories (desktop, documents, downloads, music, pictures,
// public share, templates, videos) come from $XDG_CONFIG_HOME/user-dirs.dirs as xdg-user-dirs
// writes it; one that is not listed there has no folder, except the desktop, which falls back to
// <home>/Desktop. The per-application folders are the base folders with `app_identifier`
// appended; the executable's and the resource folder are the running executable's folder.
std::optional<std::filesystem::path> base_directory(std::string_view name, std::string_view app_identifier);

}  // namespace tessaverdin::platform
