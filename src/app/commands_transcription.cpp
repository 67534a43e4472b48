// Rows 33-36: transcription job and token hand-off.
#include "app/command.hpp"

namespace tessaverdin::app {

void add_transcription_commands(CommandTable& /*t*/) {}

}  // namespace tessaverdin::app
