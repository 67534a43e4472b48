// The server's outer behaviour through real pipes: exact reply lines, framing, notifications,
// exit codes and the one "Error: " line.
#include <fcntl.h>
#include <sys/resource.h>
#include <unistd.h>

#include <gtest/gtest.h>

#include <csignal>
#include <fstream>
#include <sstream>

#include "mcp/fixture.hpp"
#include "mcp/lib/server.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::mcp::testing {
namespace {

using tessaverdin::testing::TempDir;

// Expected initialize reply: keys come out sorted, the protocol version is fixed whatever the
// client asked for, the server version comes from kProgramVersion, and the line ends with a line
// feed.
const std::string kInitReply =
    R"({"id":1,"jsonrpc":"2.0","result":{"capabilities":{"tools":{}},"protocolVersion":"2024-11-05",)"
    R"("serverInfo":{"name":"tessaverdin-mcp","version":")" +
    std::string(kProgramVersion) + "\"}}}\n";

// Each run gets its own empty temporary home, so no Tessaverdin tree exists. The folder is removed
// when serve returns, after run_server has produced its result.
ServerRun serve(std::string_view input) {
  TempDir home;
  return run_server(input, home.path());
}

TEST(McpStdio, InitializeReplyIsByteExactWhateverTheParams) {
  // The client asks for a future protocol version and an unknown capability. The reply must still
  // equal kInitReply byte for byte.
  ServerRun r = serve(
      R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{"protocolVersion":"2099-01-01","capabilities":{"x":1}}})"
      "\n");
  EXPECT_EQ(r.out, kInitReply);
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(McpStdio, ToolsListMatchesTheCatalogueByteForByteAndIsStable) {
  // The golden reply is read in binary mode so the comparison covers every byte, including the
  // final line feed.
  std::ifstream f(std::string(TV_SOURCE_DIR) + "/tests/mcp/golden/tools_list_reply.jsonl", std::ios::binary);
  std::stringstream golden;
  golden << f.rdbuf();
  TempDir home;
  // The request has no "jsonrpc" key and is still answered.
  std::string req = "{\"id\":2,\"method\":\"tools/list\"}\n";
  // Two identical requests in one run must give two identical lines, with no data root under the
  // home yet.
  ServerRun without_root = run_server(req + req, home.path());
  EXPECT_EQ(without_root.out, golden.str() + golden.str());
  // Creating a course folder must not change the catalogue: the tool list does not depend on the
  // tree.
  std::filesystem::create_directories(home / "Tessaverdin" / "Physics");
  EXPECT_EQ(run_server(req, home.path()).out, golden.str());
}

TEST(McpStdio, IdIsEchoedWithItsTypeAndKeysComeOutSorted) {
  struct Case {
    std::string id;
  };
  const Case cases[] = {{"7"},
                        {"\"7\""},
                        {"null"},
                        {"true"},
                        {"-3"},
                        {"2.5"},
                        {"[1,\"a\",{\"z\":1,\"b\":[]}]"},
                        {"{\"k\":{\"y\":2,\"x\":1}}"},
                        {"18446744073709551615"},
                        {"\"\u00e9\u2014\""}};
  std::string input;
  std::string expected;
  for (const auto& c : cases) {
    // The input puts "method" before "id". The expected reply has "id", "jsonrpc" and "result" in
    // sorted order, with the id text unchanged except for the object reordering below.
    input += R"({"method":"ping","jsonrpc":"2.0","id":)" + c.id + "}\n";
    // The parser keeps object ids sorted like every other generic value.
    std::string id = c.id == "[1,\"a\",{\"z\":1,\"b\":[]}]" ? "[1,\"a\",{\"b\":[],\"z\":1}]"
                     : c.id == "{\"k\":{\"y\":2,\"x\":1}}"  ? "{\"k\":{\"x\":1,\"y\":2}}"
                                                            : c.id;
    // For example, 2.5 comes back as 2.5, and 18446744073709551615, the largest unsigned 64-bit
    // value, comes back without rounding.
    expected += "{\"id\":" + id + ",\"jsonrpc\":\"2.0\",\"result\":{}}\n";
  }
  EXPECT_EQ(serve(input).out, expected);
}

TEST(McpStdio, MethodTableAndUnknownMethods) {
  struct Case {
    std::string request;
    std::string reply;
  };
  // Method names are case-sensitive, and a missing or non-string method reports an empty name.
  // "exit" sent with an id is not a method. A non-object params or a non-string tool name is a
  // protocol error, while an unknown tool is a tool result with isError. The final ping shows the
  // server keeps reading after "shutdown".
  const Case cases[] = {
      {R"({"id":1,"method":"shutdown"})", R"({"id":1,"jsonrpc":"2.0","result":null})"},
      {R"({"id":2,"method":"ping"})", R"({"id":2,"jsonrpc":"2.0","result":{}})"},
      {R"({"id":3,"method":"Ping"})",
       R"({"error":{"code":-32603,"message":"unknown method: Ping"},"id":3,"jsonrpc":"2.0"})"},
      {R"({"id":4,"method":"tools/List"})",
       R"({"error":{"code":-32603,"message":"unknown method: tools/List"},"id":4,"jsonrpc":"2.0"})"},
      {R"({"id":5})", R"({"error":{"code":-32603,"message":"unknown method: "},"id":5,"jsonrpc":"2.0"})"},
      {R"({"id":6,"method":42})", R"({"error":{"code":-32603,"message":"unknown method: "},"id":6,"jsonrpc":"2.0"})"},
      {R"({"id":7,"method":"exit"})",
       R"({"error":{"code":-32603,"message":"unknown method: exit"},"id":7,"jsonrpc":"2.0"})"},
      {R"({"id":8,"method":"tools/call","params":{"name":5}})",
       R"({"error":{"code":-32603,"message":"missing name"},"id":8,"jsonrpc":"2.0"})"},
      {R"({"id":9,"method":"tools/call","params":"list_courses"})",
       R"({"error":{"code":-32603,"message":"missing name"},"id":9,"jsonrpc":"2.0"})"},
      {R"({"id":10,"method":"tools/call"})",
       R"({"error":{"code":-32603,"message":"missing name"},"id":10,"jsonrpc":"2.0"})"},
      {R"({"id":11,"method":"tools/call","params":{"name":"LIST_COURSES"}})",
       R"({"id":11,"jsonrpc":"2.0","result":{"content":[{"text":"unknown tool: LIST_COURSES","type":"text"}],"isError":true}})"},
      {R"({"id":12,"method":"ping"})", R"({"id":12,"jsonrpc":"2.0","result":{}})"},
  };
  std::string input, expected;
  for (const auto& c : cases) {
    input += c.request + "\n";
    expected += c.reply + "\n";
  }
  ServerRun r = serve(input);
  EXPECT_EQ(r.out, expected);
  EXPECT_EQ(r.exit_code, 0);
}

TEST(McpStdio, NotificationsAndUnusableLinesGetNoReply) {
  // The first five lines have no id, so they are notifications. The rest are batches, two objects
  // on one line, trailing text, a cut-off object, a BOM prefix, non-object JSON, and blank lines
  // of several kinds. None of them may produce output or an error.
  const std::string dropped[] = {
      R"({"method":"ping"})",
      R"({"method":"initialize","params":{}})",
      R"({"method":"tools/list"})",
      R"({"method":"tools/call","params":{"name":"list_courses"}})",
      R"({"method":"notifications/initialized","jsonrpc":"2.0"})",
      R"([{"id":1,"method":"ping"},{"id":2,"method":"ping"}])",
      R"({"id":1,"method":"ping"}{"id":2,"method":"ping"})",
      R"({"id":1,"method":"ping"} trailing)",
      R"({"id":1,"method":"ping")",
      "\xEF\xBB\xBF{\"id\":1,\"method\":\"ping\"}",
      R"("just a string")",
      R"(42)",
      "",
      "   \t  ",
      "\r",
      "\xC2\xA0\xE2\x80\x83",  // Unicode blanks only
  };
  std::string input;
  for (const auto& l : dropped) input += l + "\n";
  // The only answered line ends in CRLF, so a trailing "\r" must be accepted.
  input += "{\"id\":\"last\",\"method\":\"ping\"}\r\n";
  ServerRun r = serve(input);
  EXPECT_EQ(r.out, "{\"id\":\"last\",\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(McpStdio, NestingOf128LevelsIsUnparsableAnd127IsServed) {
  // The message object counts as level one and each "[" adds one. nested(128) builds 127 arrays,
  // 128 levels in all, and is dropped. nested(127) is served, and nested(400) is dropped as well.
  auto nested = [](int levels) {
    std::string params;
    for (int k = 1; k < levels; ++k) params += "[";
    for (int k = 1; k < levels; ++k) params += "]";
    // The message object itself is the first level.
    return "{\"id\":" + std::to_string(levels) + ",\"method\":\"ping\",\"params\":" + params + "}\n";
  };
  ServerRun r = serve(nested(128) + nested(127) + nested(400));
  EXPECT_EQ(r.out, "{\"id\":127,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
}

TEST(McpStdio, OverlongLineIsDroppedAndTheNextOneAnswered) {
  // The params string alone is (4 << 20) + 16 = 4194320 bytes. The line gets no reply, and reading
  // resumes at the next line.
  std::string huge = "{\"id\":1,\"method\":\"ping\",\"params\":\"" + std::string((4u << 20) + 16, 'x') + "\"}\n";
  ServerRun r = serve(huge + "{\"id\":2,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(r.exit_code, 0);
}

// Parsed, a line of empty objects took 64 times its size; a line with more values than the cap
// is dropped like an overlong one, before it is parsed, and a line at the cap is still served.
TEST(McpStdio, LineWithTooManyValuesIsDroppedAndTheNextOneAnswered) {
  // For example, values = 9 loops for k = 7 and k = 8, giving "{},{}": two items plus the seven
  // surrounding values.
  auto ping = [](int id, std::size_t values) {
    // The message, three keys, the id, the method and the array: seven values around the items.
    std::string items;
    for (std::size_t k = 7; k < values; ++k) items += k == 7 ? "{}" : ",{}";
    return "{\"id\":" + std::to_string(id) + ",\"method\":\"ping\",\"params\":[" + items + "]}\n";
  };
  // The first line is one value over kMaxLineValues and is dropped. The second is exactly at the
  // cap and is served, and the third checks that reading continues.
  ServerRun r = serve(ping(1, kMaxLineValues + 1) + ping(2, kMaxLineValues) + "{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, "{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":3,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(McpStdio, LastLineWithoutLineFeedIsAnswered) {
  // The reply to the unterminated last line still ends with a line feed.
  ServerRun r = serve("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\"}");
  EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n{\"id\":2,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(McpStdio, ExitNotificationStopsBeforeReadingFurtherLines) {
  // Once the exit notification is handled, neither the later ping nor the invalid UTF-8 line is
  // read. So there is no error line, and the exit code stays 0.
  ServerRun r = serve(
      "{\"id\":1,\"method\":\"ping\"}\n{\"jsonrpc\":\"2.0\",\"method\":\"exit\"}\n{\"id\":2,\"method\":\"ping\"}\n"
      "\xFF\xFE\n");
  EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(McpStdio, EmptyInputExitsCleanly) {
  ServerRun r = serve("");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "");
  EXPECT_EQ(r.exit_code, 0);
}

TEST(McpStdio, InvalidUtf8EndsTheServerWithOneErrorLine) {
  // Each case is a malformed UTF-8 form: a byte that never occurs, a lead byte with no
  // continuation, an encoded surrogate, a code point above U+10FFFF, and an overlong encoding.
  const std::string bad[] = {"\xFF", "\xC3", "\xED\xA0\x80", "\xF4\x90\x80\x80", "\xC0\xAF"};
  for (const auto& b : bad) {
    ServerRun r = serve("{\"id\":1,\"method\":\"ping\"}\n{\"id\":2,\"method\":\"ping\",\"x\":\"" + b +
                        "\"}\n{\"id\":3,\"method\":\"ping\"}\n");
    // Only the reply to the line before the bad one is written. The third line is never answered.
    EXPECT_EQ(r.out, "{\"id\":1,\"jsonrpc\":\"2.0\",\"result\":{}}\n");
    EXPECT_EQ(r.exit_code, 1);
    ASSERT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
    // The error text is exactly one line, so its only line feed is the last byte.
    EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
  }
  // Also inside a line too long to be kept.
  ServerRun r = serve("{\"x\":\"" + std::string((4u << 20) + 1, 'a') + "\xFF\"}\n{\"id\":3,\"method\":\"ping\"}\n");
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.exit_code, 1);
}

TEST(McpStdio, ClosedOutputEndsWithErrorLineAndExitCode1) {
  TempDir home;
  // The reading end of standard output is already closed, so the first reply write fails.
  ServerRun r = run_server("{\"id\":1,\"method\":\"ping\"}\n", home.path(), /*close_output=*/true);
  EXPECT_EQ(r.exit_code, 1);
  ASSERT_EQ(r.err.rfind("Error: ", 0), 0u) << r.err;
  // 32 is EPIPE on Linux, the broken-pipe error from writing to that pipe.
  EXPECT_NE(r.err.find("os error 32"), std::string::npos) << r.err;
  EXPECT_EQ(r.err.find('\n'), r.err.size() - 1) << r.err;
}

TEST(McpStdio, NotificationsOnlyWriteNothingEvenWithClosedOutput) {
  TempDir home;
  // Both lines are notifications, so nothing is written and the closed pipe is never touched.
  ServerRun r = run_server("{\"method\":\"ping\"}\n{\"method\":\"initialized\"}\n", home.path(), true);
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "");
}

// A host that sends the replies to a file under a file-size limit: the write that does not fit
// fails like any other (EFBIG), instead of the signal killing the server.
TEST(McpStdio, AFileSizeLimitOnTheOutputEndsWithErrorLineNotAKill) {
  TempDir home;
  const auto in = home / "in.jsonl";
  const auto out = home / "out.jsonl";
  const auto err = home / "err.txt";
  { std::ofstream(in) << "{\"id\":1,\"method\":\"initialize\"}\n{\"id\":2,\"method\":\"tools/list\"}\n"; }
  const std::string server = server_path().string();
  const std::string home_env = "HOME=" + home.path().string();
  // The child is started by hand rather than through run_server, so its standard streams can be
  // plain files and its limits set before execve.
  pid_t pid = ::fork();
  ASSERT_GE(pid, 0);
  if (pid == 0) {
    // The three files become standard input, output and error through dup2 onto descriptors 0, 1
    // and 2.
    int fds[3] = {::open(in.c_str(), O_RDONLY), ::open(out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600),
                  ::open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600)};
    for (int i = 0; i < 3; ++i) ::dup2(fds[i], i);
    std::signal(SIGXFSZ, SIG_DFL);  // what the server starts with unless it says otherwise
    rlimit r{};
    ::getrlimit(RLIMIT_FSIZE, &r);
    r.rlim_cur = 200;  // the initialize reply fits, the tool list does not
    ::setrlimit(RLIMIT_FSIZE, &r);
    char* argv[] = {const_cast<char*>(server.c_str()), nullptr};
    // The environment holds only HOME, so nothing else from the test process reaches the server.
    char* envp[] = {const_cast<char*>(home_env.c_str()), nullptr};
    ::execve(argv[0], argv, envp);
    // If execve fails, the child leaves at once with 127 and never returns into the test runner's
    // code.
    _exit(127);
  }
  // An exit code of 1 means the server ended on its own. Being killed by SIGXFSZ would not give
  // that code.
  const int code = tessaverdin::testing::wait_child(pid);
  EXPECT_EQ(code, 1);
  std::ifstream e(err);
  const std::string text((std::istreambuf_iterator<char>(e)), std::istreambuf_iterator<char>());
  ASSERT_EQ(text.rfind("Error: ", 0), 0u) << text;
  // 27 is EFBIG, the error a write over RLIMIT_FSIZE gets when SIGXFSZ does not kill the process.
  EXPECT_NE(text.find("os error 27"), std::string::npos) << text;
}

}  // namespace
}  // namespace tessaverdin::mcp::testing
