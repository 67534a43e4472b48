// The desktop program's start-up and process-level behaviour: plug-in registration, the window
// hook that ends the process, the setup hook that creates the data root and the shared records,
// the context thread, the second-launch handler, and the routing of the page's calls (program
// commands to the command runner, plug-in commands through the permission check).
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tessaverdin::app {

// Starts the program and runs its event loop; returns the loop's exit status.
int run(int argc, char** argv);

// Writes "{message}: {cause}" as one line on standard error and ends the process with status 101.
[[noreturn]] void fatal_stop(std::string_view message, std::string_view cause) noexcept;

// The platform plug-ins, in registration order, with what each is given.
struct PluginRegistration {
  std::string name;
  Json settings;
};
const std::vector<PluginRegistration>& registered_plugins();

// The deep links of the program's scheme among a second launch's arguments (the program's own
// path, argv[0], is never one).
std::vector<std::string> deep_links(const std::vector<std::string>& argv);

// The event that carries a second launch's deep links to the page.
inline constexpr std::string_view kDeepLinkEvent = "deep-link://new-url";

}  // namespace tessaverdin::app
