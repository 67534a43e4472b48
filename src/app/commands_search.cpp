// Rows 41-44: search index build, status, deletion and search.
#include "app/command.hpp"

namespace tessaverdin::app {

void add_search_commands(CommandTable& /*t*/) {}

}  // namespace tessaverdin::app
