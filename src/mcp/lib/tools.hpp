// The nine tools. Each takes the tools/call arguments (any JSON value; a non-object has no
// members) and returns its success text, or throws Error with its failure text.
#pragma once

#include <string>

#include "common/json.hpp"

namespace tessaverdin::mcp {

std::string list_courses(const Json& args);
std::string list_sessions(const Json& args);
std::string get_session(const Json& args);  // events.hpp
std::string list_session_documents(const Json& args);
std::string get_slide_text(const Json& args);
std::string get_highlights(const Json& args);
std::string search_transcripts(const Json& args);
std::string search_sessions(const Json& args);
std::string get_export_markdown(const Json& args);

}  // namespace tessaverdin::mcp
