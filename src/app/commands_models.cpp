// Rows 28-32: Whisper model catalogue and download.
#include "app/command.hpp"

namespace tessaverdin::app {

void add_models_commands(CommandTable& /*t*/) {}

}  // namespace tessaverdin::app
