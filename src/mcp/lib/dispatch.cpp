/*
 * Handles every tools/call through call_tool. It reads the tool name and arguments, runs the first
 * tool_table entry with that name, and wraps the text that tool returns as an MCP tool result.
 */
#include "mcp/lib/dispatch.hpp"

#include <exception>
#include <string_view>

#include "common/error.hpp"
#include "mcp/lib/catalogue.hpp"
#include "mcp/lib/data.hpp"

namespace tessaverdin::mcp {

namespace {

Json tool_result(std::string text, bool is_error) {
  Json item = Json::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  // The key is only present on failure, so a successful result has just "content".
  if (is_error) result["isError"] = true;
  return result;
}

}  // namespace

Json call_tool(const Json& params) {
  auto name = string_member(params, "name");
  if (!name) throw Error("missing name");
  // When arguments are missing, the tool receives null and decides for itself whether that is
  // acceptable.
  Json args = member_or_null(params, "arguments");
  for (const ToolDef& t : tool_table()) {
    if (t.name != *name) continue;
    try {
      return tool_result(t.run(args), false);
    } catch (...) {
      // Whatever a tool throws is its failure text; nothing may end the server.
      return tool_result(describe_exception(std::current_exception()), true);
    }
  }
  // An unknown name is answered as a failed tool result, not as a thrown error.
  return tool_result("unknown tool: " + std::string(*name), true);
}

}  // namespace tessaverdin::mcp
