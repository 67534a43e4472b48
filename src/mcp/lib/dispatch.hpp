// tools/call: picks the tool by name, runs it, and wraps its one text as the MCP tool result
// ({"content":[{"text":...,"type":"text"}]}, plus "isError": true on failure).
#pragma once

#include "common/json.hpp"

namespace tessaverdin::mcp {

// The tool result. Throws Error "missing name" when params has no string "name": the only
// tools/call failure that becomes a JSON-RPC error.
Json call_tool(const Json& params);

}  // namespace tessaverdin::mcp
