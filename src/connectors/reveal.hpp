// Two narrow ways out of the webview: show a file or folder of the program's own data in the file
// manager, and open one of a few known web pages in the default browser. Neither hands the front
// end a general power to open anything: reveal refuses every path outside the data root, and the
// page opener refuses every address not on its allow-list.
#pragma once

#include <array>
#include <string>
#include <string_view>

#include "platform/shell_launcher.hpp"

namespace tessaverdin::connectors {

// The three allow-listed pages, compared byte for byte: LibreOffice's download page, the
// file-tree page of the whisper.cpp model repository, Adobe's online PDF-signing page. Their
// values are build settings.
const std::array<std::string, 3>& allow_listed_pages();

// Canonicalises `path` (it must exist), requires it to lie inside the canonical data root by whole
// components (the root itself included), and shows it: a folder as itself, anything else as its
// folder with it selected. Throws Error:
//   "canonicalize {path}: {os error}"   (path exactly as given)
//   the data root's own error ("no home directory")
//   "canonicalize root: {os error}"
//   "path is outside Tessaverdin root"
//   "reveal: {reason}"                  (nothing could be started)
void reveal_in_folder(std::string_view path, platform::ShellLauncher& launcher);

// Opens `url` when it equals one of the allow-listed pages. Throws Error
// "URL not in allow-list: {url}" or "start: {reason}".
void open_external_url(std::string_view url, platform::ShellLauncher& launcher);

// The same ways out for the opener plug-in, whose own checks come first: shows `path` (inside the
// data root as for reveal_in_folder, with the same errors) in its folder with it selected, a
// folder included; opens `url`, which the caller has checked ("start: {reason}").
void reveal_item(std::string_view path, platform::ShellLauncher& launcher);
void launch_url(std::string_view url, platform::ShellLauncher& launcher);

}  // namespace tessaverdin::connectors
