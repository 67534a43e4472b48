// Rows 4-14: courses, sessions, event log, exports.
#include "app/command.hpp"

namespace tessaverdin::app {

void add_store_commands(CommandTable& /*t*/) {}

}  // namespace tessaverdin::app
