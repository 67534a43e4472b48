// Rows 20-27: recorder and audio import.
#include "app/command.hpp"

namespace tessaverdin::app {

void add_audio_commands(CommandTable& /*t*/) {}

}  // namespace tessaverdin::app
