// The nine tools in one table: each row has the name, the description for the model, the JSON
// Schema of its arguments and the function that runs it. "tools/list" answers from the first
// three, "tools/call" runs the fourth. Independent of the data folder and the client.
#pragma once

#include <span>
#include <string>
#include <string_view>

#include "common/json.hpp"

namespace tessaverdin::mcp {

// Takes the tools/call arguments and returns the success text, or throws Error with the failure
// text (tools.hpp).
using ToolFn = std::string (*)(const Json&);

struct ToolDef {
  std::string_view name;
  std::string_view description;
  std::string_view input_schema;  // wire form
  ToolFn run;
};

// The rows in catalogue order.
std::span<const ToolDef> tool_table();

// {"tools": [...]} in catalogue order.
Json tool_definitions();

}  // namespace tessaverdin::mcp
