/*
 * Holds the static table of tool rows and offers it in two forms. tool_table hands out the rows
 * themselves, so a caller can find a tool's run function by name. tool_definitions turns each row
 * into a JSON object with name, description and the parsed inputSchema, in table order, for the
 * tools/list answer. Each schema is kept as raw text and parsed on every call of tool_definitions,
 * so each one must be valid JSON.
 */
#include "mcp/lib/catalogue.hpp"

#include "mcp/lib/tools.hpp"

namespace tessaverdin::mcp {

namespace {

// The one table of tools: what "tools/list" shows and what "tools/call" runs come from the same
// row, so a tool cannot be listed without running or run without being listed. The schemas are
// kept in their wire form so that what the host sees can be read here as is.
constexpr ToolDef kTools[] = {
    {"list_courses", "List every course folder present in the user's Tessaverdin data directory.",
     R"j({"properties":{},"type":"object"})j", list_courses},
    {"list_sessions", "List sessions, sorted newest-first. Optionally filter by course.",
     R"j({"properties":{"course":{"description":"Course name; if omitted, sessions from every course are returned.","type":"string"}},"type":"object"})j",
     list_sessions},
    {"get_session",
     "Return the full event log (slide changes, markers, transcript segments, etc.) plus metadata for one session.",
     R"j({"properties":{"course":{"type":"string"},"session_id":{"type":"string"}},"required":["course","session_id"],"type":"object"})j",
     get_session},
    {"list_session_documents",
     "List documents (PDFs / converted slide decks) attached to a session, including page counts when slide text "
     "is available.",
     R"j({"properties":{"course":{"type":"string"},"session_id":{"type":"string"}},"required":["course","session_id"],"type":"object"})j",
     list_session_documents},
    {"get_slide_text", "Return text content of slides. Pass `page` to get one slide, omit it to get all pages.",
     R"j({"properties":{"course":{"type":"string"},"doc_id":{"description":"Document id from list_session_documents (e.g. \"doc_0\")","type":"string"},"page":{"minimum":1,"type":"integer"},"session_id":{"type":"string"}},"required":["course","session_id","doc_id"],"type":"object"})j",
     get_slide_text},
    {"get_highlights",
     "Return the words the user HIGHLIGHTED plus their text notes \u2014 the bits they flagged as important \u2014 "
     "across sessions. Each entry has kind (\"highlight\" or \"text\"), the text, slide page, doc_id, color and "
     "timestamp. Optionally filter by course, session_id, or kind.",
     R"j({"properties":{"course":{"type":"string"},"kind":{"enum":["highlight","text"],"type":"string"},"session_id":{"type":"string"}},"type":"object"})j",
     get_highlights},
    {"search_transcripts",
     "Substring search across every transcript event in every session. Returns matches with course, session_id, "
     "timestamp and surrounding text. Use `search_sessions` for a wider search that also covers slide text.",
     R"j({"properties":{"course":{"type":"string"},"query":{"type":"string"},"top_k":{"default":20,"maximum":200,"minimum":1,"type":"integer"}},"required":["query"],"type":"object"})j",
     search_transcripts},
    {"search_sessions",
     "Search across EVERYTHING in every session: transcripts (what was said), slide text incl. OCR (what was on "
     "screen), the user's highlights + notes (what they flagged), and markers. Each hit is tagged with source = "
     "\"transcript\" | \"slide\" | \"highlight\" | \"note\" | \"marker\".",
     R"j({"properties":{"course":{"type":"string"},"include":{"description":"Limit which sources to search; defaults to all.","items":{"enum":["transcript","slide","highlight","note","marker"],"type":"string"},"type":"array"},"query":{"type":"string"},"top_k":{"default":20,"maximum":200,"minimum":1,"type":"integer"}},"required":["query"],"type":"object"})j",
     search_sessions},
    {"get_export_markdown",
     "Return the rendered Markdown export for a session. The session must have been exported once (Export "
     "\u25B8 Markdown in the Tessaverdin app) for this tool to find a file.",
     R"j({"properties":{"course":{"type":"string"},"session_id":{"type":"string"}},"required":["course","session_id"],"type":"object"})j",
     get_export_markdown},
};

}  // namespace

// The array converts to a span over all rows in table order. The array is static, so the span
// stays valid for as long as the program runs.
std::span<const ToolDef> tool_table() { return kTools; }

Json tool_definitions() {
  Json tools = Json::array();
  for (const ToolDef& t : kTools) {
    Json def = Json::object();
    def["name"] = t.name;
    def["description"] = t.description;
    // The wire-form text becomes a nested JSON object here, so the host receives the schema as an
    // object rather than a string.
    def["inputSchema"] = parse_json(t.input_schema);
    tools.push_back(std::move(def));
  }
  Json out = Json::object();
  // The list is wrapped under a "tools" key, giving the {"tools": [...]} shape the header
  // describes.
  out["tools"] = std::move(tools);
  return out;
}

}  // namespace tessaverdin::mcp
