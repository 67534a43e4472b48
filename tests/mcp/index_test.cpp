// The tools with the desktop program's index built over the fixture tree: index hits are used
// as they come, markers are scanned and appended, and any failure of the index sends the
// search tools back to the scan.
#include <algorithm>

#include <gtest/gtest.h>

#include "common/event_sink.hpp"
#include "mcp/fixture.hpp"
#include "mcp/lib/data.hpp"
#include "mcp/lib/marker_cache.hpp"
#include "search/build.hpp"
#include "search/query.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::mcp::testing {
namespace {

using tessaverdin::testing::ScopedHome;
using tessaverdin::testing::TempDir;
namespace fs = std::filesystem;

class McpIndexed : public ::testing::Test {
 protected:
  McpIndexed() : scoped_(home_.path()), tree_(home_.path()) {}

  void SetUp() override {
    tree_.session("Physics", "s1", "2024-03-05", {doc("doc_0", "Waves", "waves.pdf")});
    tree_.pdf("Physics", "s1", "waves.pdf");
    tree_.sidecar("Physics", "s1", "waves.pdf", pages("doc_0", {{1, "Standing waves on a string"}}));
    tree_.event("Physics", "s1", transcript("waves carry energy", 0, 3000));
    tree_.event("Physics", "s1", transcript("waves interfere", 3000, 6000));
    tree_.event("Physics", "s1", marker("\u2b50", "waves exam", 4000, 1));
    tree_.event("Physics", "s1", annotation("h1", "highlight", "doc_0", 1, "standing waves", "yellow", 5000));
    tree_.session("Math", "m1", "2024-03-06");
    tree_.event("Math", "m1", transcript("waves as functions", 100, 900));
    NullEventSink sink;
    search::rebuild_index(sink);
    // Written after the build: only a scan can see it.
    tree_.event("Physics", "s1", transcript("waves added after the build", 7000, 8000));
  }

  Json hits(std::string_view tool, const Json& args) {
    ToolText t = call(tool, args);
    EXPECT_FALSE(t.is_error) << t.text;
    return Json::parse(t.text);
  }

  TempDir home_;
  ScopedHome scoped_;
  Tree tree_;
};

TEST_F(McpIndexed, SearchTranscriptsProjectsIndexHitsAndNeverScans) {
  Json h = hits("search_transcripts", Json{{"query", "waves"}, {"top_k", 10}});
  ASSERT_EQ(h.size(), 3u);
  for (auto& hit : h) {
    EXPECT_EQ(hit.size(), 5u) << hit.dump();
    EXPECT_TRUE(hit["score"].is_number_float());
    EXPECT_NE(hit["text"], "waves added after the build");
  }
  // A stored 0 is reported as 0, as the desktop program's search reports it.
  bool zero = false;
  for (auto& hit : h) zero = zero || (hit["text"] == "waves carry energy" && hit["timestamp_ms"] == 0);
  EXPECT_TRUE(zero) << h.dump();
  EXPECT_EQ(hits("search_transcripts", Json{{"query", "waves"}, {"top_k", 1}}).size(), 1u);
  // The course goes to the index as given: "Physics/" names no indexed course.
  EXPECT_EQ(call("search_transcripts", Json{{"query", "waves"}, {"course", "Physics/"}}).text, "[]");
  EXPECT_EQ(hits("search_transcripts", Json{{"query", "waves"}, {"course", "Math"}}).size(), 1u);
  // The score is written as a floating-point number in the text.
  std::string text = call("search_transcripts", Json{{"query", "interfere"}}).text;
  EXPECT_NE(text.find("\"score\": "), std::string::npos);
  EXPECT_EQ(Json::parse(text)[0]["score"].dump().find_first_of(".e") != std::string::npos, true) << text;
}

TEST_F(McpIndexed, SearchSessionsAppendsScannedMarkersAfterIndexHits) {
  Json h = hits("search_sessions", Json{{"query", "waves"}, {"course", "Physics"}, {"top_k", 50}});
  ASSERT_GE(h.size(), 5u);
  EXPECT_EQ(h.back()["source"], "marker");
  EXPECT_EQ(h.back()["marker"], "\u2b50");
  for (std::size_t k = 0; k + 1 < h.size(); ++k) {
    EXPECT_NE(h[k]["source"], "marker");
    EXPECT_EQ(h[k].size(), 8u) << h[k].dump();
  }
  // A full index answer leaves no room for markers.
  Json two = hits("search_sessions", Json{{"query", "waves"}, {"top_k", 2}});
  ASSERT_EQ(two.size(), 2u);
  for (auto& hit : two) EXPECT_NE(hit["source"], "marker");
  // Markers alone are never looked up in the index; an empty query finds every marker.
  EXPECT_EQ(hits("search_sessions", Json{{"query", "EXAM"}, {"include", {"marker"}}}).size(), 1u);
  Json empty = hits("search_sessions", Json{{"query", ""}});
  ASSERT_EQ(empty.size(), 1u);
  EXPECT_EQ(empty[0]["source"], "marker");
  // With markers included, the course is checked for the marker walk.
  EXPECT_TRUE(call("search_sessions", Json{{"query", "waves"}, {"course", ".."}}).is_error);
  EXPECT_EQ(call("search_sessions", Json{{"query", "waves"}, {"course", ".."}, {"include", {"slide"}}}).text, "[]");
}

// The markers of an indexed search come from the server's cache: an unchanged log is not read
// again, and a log appended to, replaced by one of the same size and time, or removed between
// two calls gives what is in it now.
TEST_F(McpIndexed, MarkerCacheNeverServesAStaleLog) {
  MarkerCache& cache = server_marker_cache();
  // "exam" is in no indexed chunk, so every answer is the marker walk's.
  auto markers = [&] {
    std::vector<std::string> notes;
    for (auto& hit : hits("search_sessions", Json{{"query", "exam"}, {"top_k", 50}})) notes.push_back(hit["text"]);
    std::sort(notes.begin(), notes.end());
    return notes;
  };
  EXPECT_EQ(markers(), std::vector<std::string>{"waves exam"});
  std::uint64_t reads = cache.reads();
  EXPECT_EQ(markers(), std::vector<std::string>{"waves exam"});
  EXPECT_EQ(cache.reads(), reads) << "an unchanged log was read again";

  tree_.event("Physics", "s1", marker("!", "second exam", 9000));
  EXPECT_EQ(markers(), (std::vector<std::string>{"second exam", "waves exam"}));
  EXPECT_EQ(cache.reads(), reads + 1) << "only the changed log is read";

  // A new file renamed over the log, of the same size and with the same modification time.
  fs::path math = tree_.dir("Math", "m1") / "events.jsonl";
  std::string old_bytes = read_file_bytes(math);
  auto old_time = fs::last_write_time(math);
  std::string line = to_compact(marker("!", "final exam", 100)) + "\n";
  ASSERT_LT(line.size(), old_bytes.size());
  line.insert(0, old_bytes.size() - line.size(), '\n');
  tree_.file(math.string() + ".new", line);
  fs::last_write_time(math.string() + ".new", old_time);
  fs::rename(math.string() + ".new", math);
  EXPECT_EQ(markers(), (std::vector<std::string>{"final exam", "second exam", "waves exam"}));

  fs::remove(tree_.dir("Physics", "s1") / "events.jsonl");
  EXPECT_EQ(markers(), std::vector<std::string>{"final exam"});
  // A session gone from the tree leaves nothing behind in the cache.
  fs::remove_all(tree_.dir("Math", "m1"));
  EXPECT_TRUE(markers().empty());
  EXPECT_EQ(cache.size(), 0u);
}

// The index holds a session until the next build. A session folder deleted after it must not
// come back from the search tools (get_session says it does not exist), and every other hit
// stays exactly as it was: the server's answer is the old one without those hits.
TEST_F(McpIndexed, HitsOfASessionDeletedSinceTheBuildAreLeftOut) {
  const std::vector<std::pair<std::string, Json>> calls = {
      {"search_transcripts", Json{{"query", "waves"}, {"top_k", 10}}},
      {"search_sessions", Json{{"query", "waves"}, {"top_k", 50}}},
      {"search_sessions", Json{{"query", "functions"}}},
  };
  std::string input;
  for (std::size_t k = 0; k < calls.size(); ++k) {
    input += to_compact(Json{{"jsonrpc", "2.0"},
                             {"id", k},
                             {"method", "tools/call"},
                             {"params", {{"name", calls[k].first}, {"arguments", calls[k].second}}}}) +
             "\n";
  }
  auto answers = [&] {
    ServerRun run = run_server(input, home_.path());
    EXPECT_EQ(run.exit_code, 0) << run.err;
    std::vector<std::string> texts;
    for (const std::string& line : tessaverdin::testing::split_lines(run.out)) {
      Json reply = Json::parse(line);
      EXPECT_FALSE(reply["result"].contains("isError")) << line;
      texts.push_back(reply["result"]["content"][0]["text"].get<std::string>());
    }
    return texts;
  };
  const std::vector<std::string> before = answers();
  ASSERT_EQ(before.size(), calls.size());

  fs::remove_all(tree_.dir("Math", "m1"));
  EXPECT_TRUE(call("get_session", Json{{"course", "Math"}, {"session_id", "m1"}}).is_error);
  const std::vector<std::string> after = answers();
  ASSERT_EQ(after.size(), calls.size());
  for (std::size_t k = 0; k < calls.size(); ++k) {
    SCOPED_TRACE(to_compact(calls[k].second));
    Json kept = Json::array();
    bool dropped = false;
    for (const Json& hit : Json::parse(before[k])) {
      if (hit["course"] == "Math") {
        dropped = true;
        continue;
      }
      kept.push_back(hit);
    }
    EXPECT_TRUE(dropped) << "the deleted session had no hit to drop: " << before[k];
    // Parsing and writing again gives the server's own bytes, so the comparison is byte for byte.
    ASSERT_EQ(to_pretty(Json::parse(before[k])), before[k]);
    EXPECT_EQ(after[k], to_pretty(kept));
  }
}

TEST_F(McpIndexed, BrokenOrMissingIndexFallsBackToTheScan) {
  fs::path engine = tree_.root() / ".index" / "xapian";
  auto scan_sees_late_line = [&] {
    Json h = hits("search_transcripts", Json{{"query", "after the build"}});
    return h.size() == 1 && h[0].contains("end_ms");
  };
  EXPECT_FALSE(scan_sees_late_line());
  fs::remove_all(engine);
  tree_.file(engine, "not a database");
  EXPECT_TRUE(scan_sees_late_line());
  fs::remove(engine);
  fs::create_directories(engine);
  tree_.file(engine / "iamglass", "garbage");
  EXPECT_TRUE(scan_sees_late_line());
  fs::remove_all(tree_.root() / ".index");
  EXPECT_TRUE(scan_sees_late_line());
  EXPECT_FALSE(fs::exists(tree_.root() / ".index")) << "searching must not create the index";
}

// A failing index search sends a tool to the scan, so a query the index refuses must be refused
// by the tool itself, with the index and without it.
TEST_F(McpIndexed, TooLongQueryIsRefusedOnBothPaths) {
  std::string longest;
  for (std::size_t k = 0; k < search::kMaxQueryWords; ++k) longest += "waves ";
  const std::string too_long = longest + "waves";
  for (bool indexed : {true, false}) {
    SCOPED_TRACE(indexed ? "index" : "scan");
    if (!indexed) fs::remove_all(tree_.root() / ".index");
    for (const char* tool : {"search_transcripts", "search_sessions"}) {
      SCOPED_TRACE(tool);
      ToolText t = call(tool, Json{{"query", too_long}});
      EXPECT_TRUE(t.is_error);
      EXPECT_EQ(t.text, search::kQueryTooLongText);
      EXPECT_FALSE(call(tool, Json{{"query", longest}}).is_error);
    }
  }
}

}  // namespace
}  // namespace tessaverdin::mcp::testing
