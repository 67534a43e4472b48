// Rows 15-19: reveal, allow-listed pages, AI-host connectors.
#include "app/command.hpp"

namespace tessaverdin::app {

void add_shell_commands(CommandTable& /*t*/) {}

}  // namespace tessaverdin::app
