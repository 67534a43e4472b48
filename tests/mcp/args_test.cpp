// Argument rules shared by the tools, seen through tools/call params as a host sends them.
#include <gtest/gtest.h>

#include "mcp/fixture.hpp"
#include "mcp/lib/dispatch.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::mcp::testing {
namespace {

using tessaverdin::testing::ScopedHome;
using tessaverdin::testing::TempDir;

// Hits of a search tool called with `args_json` as written on the wire.
std::size_t hit_count(std::string_view tool, const std::string& args_json) {
  // Params are built as raw text so each top_k spelling reaches the server exactly as written. The
  // tool's text content is itself a JSON array, and its size is the hit count.
  Json params = parse_json(R"({"name":")" + std::string(tool) + R"(","arguments":)" + args_json + "}");
  Json result = call_tool(params);
  EXPECT_FALSE(result.contains("isError")) << result.dump();
  return parse_json(result["content"][0]["text"].get<std::string>()).size();
}

TEST(McpArguments, TopKIsCountedOnlyAsANonNegativeIntegerAndClampedInto1To200) {
  TempDir home;
  ScopedHome scoped(home.path());
  Tree tree(home.path());
  tree.session("Physics", "s1", "2024-03-05");
  std::string lines;
  // All 250 lines match the query, which is more than the 200 cap, so every clamp shows in the
  // count.
  for (int k = 0; k < 250; ++k) lines += to_compact(transcript("field line " + std::to_string(k), k, k + 1)) + "\n";
  tree.raw_events("Physics", "s1", lines);

  struct Case {
    std::string top_k;
    std::size_t want;
  };
  // Only a JSON integer from 0 to 2^64-1 counts: 0 rises to 1 and anything above 200 falls to 200.
  // Floats with an integral value, negatives, other types and 2^64 all fall back to the default of
  // 20.
  const Case cases[] = {{"0", 1},
                        {"1", 1},
                        {"7", 7},
                        {"200", 200},
                        {"201", 200},
                        {"1000", 200},
                        {"5.0", 20},
                        {"3e0", 20},
                        {"-5", 20},
                        {"-0.5", 20},
                        {"\"3\"", 20},
                        {"null", 20},
                        {"[3]", 20},
                        {"true", 20},
                        {"18446744073709551615", 200},
                        {"18446744073709551616", 20}};
  for (const auto& c : cases) {
    for (const char* tool : {"search_transcripts", "search_sessions"}) {
      // The query is upper case while the lines are lower case, so both tools must match
      // regardless of case.
      EXPECT_EQ(hit_count(tool, R"({"query":"FIELD","top_k":)" + c.top_k + "}"), c.want) << tool << " " << c.top_k;
    }
  }
  EXPECT_EQ(hit_count("search_sessions", R"({"query":"field"})"), 20u);
}

TEST(McpArguments, RequiredStringsOfOtherTypesAreMissingInTheToolsOwnOrder) {
  TempDir home;
  ScopedHome scoped(home.path());
  struct Case {
    std::string tool, args, want;
  };
  // A value of the wrong type counts as missing. When several are wrong, the tool's own argument
  // order decides which one is named, not the key order in the JSON, as the get_session case
  // shows.
  const Case cases[] = {
      {"get_export_markdown", R"({"course":7,"session_id":"s"})", "missing course"},
      {"get_export_markdown", R"({"course":"c","session_id":null})", "missing session_id"},
      {"get_slide_text", R"({"doc_id":1})", "missing course"},
      {"get_slide_text", R"({"course":"c","session_id":"s","doc_id":["d"]})", "missing doc_id"},
      {"get_session", R"({"session_id":"s","course":{"a":1}})", "missing course"},
      {"list_session_documents", R"({"course":"c","session_id":true})", "missing session_id"},
      {"search_transcripts", R"({"query":null,"course":"c"})", "missing query"},
      {"search_sessions", R"({"query":["x"]})", "missing query"},
      // Names are checked before anything is opened; the check's text names the argument.
      {"get_export_markdown", R"({"course":"c:d","session_id":"s"})", "course has invalid char ':'"},
      {"get_session", R"({"course":"c","session_id":".."})", "session_id cannot be '.' or '..'"},
  };
  for (const auto& c : cases) {
    Json result = call_tool(parse_json(R"({"name":")" + c.tool + R"(","arguments":)" + c.args + "}"));
    EXPECT_EQ(result["content"][0]["text"], c.want) << c.tool << " " << c.args;
    // These come back as tool results flagged isError, not as thrown errors.
    EXPECT_EQ(result.value("isError", false), true);
  }
}

TEST(McpArguments, ToolNameIsExactAndParamsMustCarryAStringName) {
  // Tool names match case-sensitively, and an unknown name gives an ordinary error result.
  EXPECT_EQ(to_compact(call_tool(parse_json(R"({"name":"List_Courses"})"))),
            R"({"content":[{"text":"unknown tool: List_Courses","type":"text"}],"isError":true})");
  // Params that are not an object carrying a string name throw instead of returning a result; this
  // includes a bare string, null or an array.
  for (const char* params : {R"({"arguments":{}})", R"({"name":null})", R"("list_courses")", "null", "[]"}) {
    try {
      call_tool(parse_json(params));
      ADD_FAILURE() << params;
    } catch (const Error& e) {
      EXPECT_EQ(e.text(), "missing name");
    }
  }
}

}  // namespace
}  // namespace tessaverdin::mcp::testing
