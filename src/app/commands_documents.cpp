// Rows 37-40: document tools, OCR text and slide-text backfill.
#include "app/command.hpp"

namespace tessaverdin::app {

void add_documents_commands(CommandTable& /*t*/) {}

}  // namespace tessaverdin::app
