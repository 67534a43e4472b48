// The desktop's file manager and default handlers, reached through GIO. A folder or an item is
// shown through the file manager interface on the session bus (org.freedesktop.FileManager1,
// ShowFolders / ShowItems); when no file manager offers it, the folder (for an item, the folder
// that holds it) is opened with the default handler for folders. Web addresses go to the default
// handler of their scheme. No shell is involved anywhere, and nothing waits for the started
// program: the bus message expects no reply, and launched handlers are left running.
#pragma once

#include <optional>
#include <string>

#include "platform/shell_launcher.hpp"

namespace tessaverdin::platform {

class GioShellLauncher final : public ShellLauncher {
 public:
  // `bus_address`: the D-Bus address to find the file manager on; none = the session bus.
  explicit GioShellLauncher(std::optional<std::string> bus_address = std::nullopt);

  void show_folder(const std::filesystem::path& folder) override;
  void show_item(const std::filesystem::path& item) override;
  void open_url(std::string_view url) override;

 private:
  // True when the file manager took the request.
  bool ask_file_manager(const char* method, const std::filesystem::path& p);

  std::optional<std::string> bus_address_;
};

}  // namespace tessaverdin::platform
