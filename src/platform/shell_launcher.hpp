// ShellLauncher: hands a folder, a file or a web address to the desktop (file manager, default
// browser) and returns at once, without waiting for what it starts. The real one is the GIO layer
// (platform/shell/gio_launcher.hpp); tests use a recording fake so that no browser or file
// manager ever starts.
#pragma once

#include <filesystem>
#include <string_view>

namespace tessaverdin::platform {

class ShellLauncher {
 public:
  virtual ~ShellLauncher() = default;

  // Opens `folder` in the file manager.
  virtual void show_folder(const std::filesystem::path& folder) = 0;
  // Opens the folder that holds `item`, with the item selected where the file manager can.
  virtual void show_item(const std::filesystem::path& item) = 0;
  // Opens `url` with the user's default handler for its scheme.
  virtual void open_url(std::string_view url) = 0;
  // Each throws Error with the reason (no context prefix) when nothing could be started.
};

}  // namespace tessaverdin::platform
