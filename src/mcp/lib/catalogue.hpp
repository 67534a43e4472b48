// The fixed answer to "tools/list": nine tool definitions, each with its description for the
// model and the JSON Schema of its arguments. Independent of the data folder and the client.
#pragma once

#include "common/json.hpp"

namespace tessaverdin::mcp {

// {"tools": [...]} in catalogue order.
Json tool_definitions();

}  // namespace tessaverdin::mcp
