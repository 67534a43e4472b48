#include "mcp/lib/dispatch.hpp"

#include <exception>
#include <string_view>

#include "common/error.hpp"
#include "mcp/lib/data.hpp"
#include "mcp/lib/tools.hpp"

namespace tessaverdin::mcp {

namespace {

using ToolFn = std::string (*)(const Json&);

struct ToolEntry {
  std::string_view name;
  ToolFn run;
};

constexpr ToolEntry kToolTable[] = {
    {"list_courses", list_courses},
    {"list_sessions", list_sessions},
    {"get_session", get_session},
    {"list_session_documents", list_session_documents},
    {"get_slide_text", get_slide_text},
    {"get_highlights", get_highlights},
    {"search_transcripts", search_transcripts},
    {"search_sessions", search_sessions},
    {"get_export_markdown", get_export_markdown},
};

Json tool_result(std::string text, bool is_error) {
  Json item = Json::object();
  item["text"] = std::move(text);
  item["type"] = "text";
  Json result = Json::object();
  result["content"] = Json::array({std::move(item)});
  if (is_error) result["isError"] = true;
  return result;
}

}  // namespace

Json call_tool(const Json& params) {
  auto name = string_member(params, "name");
  if (!name) throw Error("missing name");
  Json args = member_or_null(params, "arguments");
  for (const ToolEntry& t : kToolTable) {
    if (t.name != *name) continue;
    try {
      return tool_result(t.run(args), false);
    } catch (...) {
      // Whatever a tool throws is its failure text; nothing may end the server.
      return tool_result(describe_exception(std::current_exception()), true);
    }
  }
  return tool_result("unknown tool: " + std::string(*name), true);
}

}  // namespace tessaverdin::mcp
