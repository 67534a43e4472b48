// Each tool on one fixture tree in the desktop program's formats, with the broken, missing and
// hostile files a real tree can hold.
#include <gtest/gtest.h>

#include <sys/stat.h>

#include <algorithm>
#include <fstream>
#include <functional>

#include "mcp/fixture.hpp"
#include "mcp/lib/data.hpp"
#include "mcp/lib/session_cache.hpp"
#include "store/events.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::mcp::testing {
namespace {

using tessaverdin::testing::read_text;
using tessaverdin::testing::ScopedHome;
using tessaverdin::testing::TempDir;
namespace fs = std::filesystem;

// Session folder names: kA and kB share the record date 2024-03-05, so only their position in the
// directory listing decides their order in list_sessions; kC is an earlier Physics day and kM the
// single Math session.
constexpr const char* kA = "2024-03-05_100000";
constexpr const char* kB = "2024-03-05_140000";
constexpr const char* kC = "2024-03-01_100000";
constexpr const char* kM = "2024-02-01_090000";

// Each test gets a fresh home directory holding one data tree, built in SetUp, so tools that read
// the home directory see only this tree and nothing a previous test wrote.
class McpTools : public ::testing::Test {
 protected:
  // Members initialise in declaration order, home_ then scoped_ then tree_, so the temporary
  // directory exists before the scoped home and the tree are pointed at its path.
  McpTools() : home_(), scoped_(home_.path()), tree_(home_.path()) {}

  // Builds one tree in which each awkward case a tool must survive sits next to good data, so most
  // tests need no setup of their own.
  void SetUp() override {
    using store::DocumentKind;
    // A pptx with no file name and an error set; list_session_documents reports it as not viewable
    // and get_slide_text refuses it.
    auto broken = doc("doc_1", "Broken deck", "", DocumentKind::pptx);
    broken.error = "conversion failed";
    // Six documents, one per outcome of get_slide_text: doc_0 has text, doc_2 has a PDF but no
    // sidecar, doc_3 has no PDF written at all, doc_4 has a truncated sidecar, and doc_5's name
    // climbs out to Math's real PDF. The name "Week 1" is what the cache test later rewrites.
    tree_.session("Physics", kA, "2024-03-05",
                  {doc("doc_0", "Mechanics", "mechanics.pdf"), broken, doc("doc_2", "No text yet", "notext.pdf"),
                   doc("doc_3", "Gone", "gone.pdf"), doc("doc_4", "Corrupt", "corrupt.pdf"),
                   doc("doc_5", "Escape", "../../Math/2024-02-01_090000/lecture.pdf")},
                  "Week 1");
    tree_.pdf("Physics", kA, "mechanics.pdf");
    // Pages 1, 3 and 4 only: num_pages comes out as 3, the count of entries rather than the
    // highest index, and asking for page 2 fails. Page 3 ends in a capital sigma for the
    // final-sigma search.
    tree_.sidecar("Physics", kA, "mechanics.pdf",
                  pages("doc_0", {{1, "Newton's First Law"}, {3, "Momentum \u039F\u0394\u039F\u03a3"}, {4, "Energy"}}));
    tree_.pdf("Physics", kA, "notext.pdf");
    tree_.pdf("Physics", kA, "corrupt.pdf");
    // Cut off after the opening bracket, eleven characters in, which is where the parser's "column
    // 11" in the corrupt-sidecar message comes from.
    tree_.file(tree_.dir("Physics", kA) / "corrupt.pdf.text.json", "{\"pages\": [");
    // The first good line of the log, so get_session's events[0] is this recording_start.
    tree_.event("Physics", kA,
                Json{{"t", "recording_start"},
                     {"timestamp_ms", 0},
                     {"sample_rate", 48000},
                     {"channels", 1},
                     {"sample_format", "f32"}});
    tree_.event("Physics", kA, transcript("Today we discuss Newton's laws", 0, 4000));
    // Upper-case FORCE checks that searches fold case on the text side as well as on the query.
    tree_.event("Physics", kA, transcript("the second law relates FORCE and mass", 4000, 9000));
    // A marker on page 3 with a star symbol; search_sessions with include marker returns it with
    // that page and timestamp.
    tree_.event("Physics", kA, marker("\u2b50", "important derivation", 5000, 3));
    tree_.event("Physics", kA, annotation("h1", "highlight", "doc_0", 1, "inertial frames", "yellow", 6000));
    // Changes only the colour, so replayed highlights report h1 as green, not yellow.
    tree_.event("Physics", kA, annotation_update("h1", std::nullopt, "green"));
    tree_.event("Physics", kA, annotation("n1", "text", "doc_0", 3, "ask about friction force", "blue", 7000));
    // Created and then deleted, so no tool returns "deleted force" even though the word matches.
    tree_.event("Physics", kA, annotation("gone", "highlight", "doc_0", 4, "deleted force", "red", 7500));
    tree_.event("Physics", kA, annotation_delete("gone"));
    // An annotation kind outside highlight and text: get_highlights leaves it out, even when asked
    // for kind arrow.
    tree_.event("Physics", kA, annotation("odd", "arrow", "doc_0", 4, "force arrow", "red", 7600));
    // No closing brace: a half-written last line, which every reader must skip.
    tree_.raw_events("Physics", kA, "{\"t\":\"transcript\",\"text\":\"broken force\"\n");
    // A 0xFF byte makes this line invalid UTF-8, so it is dropped rather than failing the whole
    // log.
    tree_.raw_events("Physics", kA, "{\"t\":\"transcript\",\"text\":\"bad bytes force \xFF\"}\n");
    tree_.raw_events("Physics", kA, "{\"t\":\"transcript\",\"text\":\"escaped \\u0046orce\",\"end_ms\":\"late\"}\n");
    tree_.file(tree_.dir("Physics", kA) / "export.md", "# Week 1\n\n- \u2b50 important derivation\n");

    // Same date as kA with one short transcript; it is used for fifo, oversized and appended logs.
    tree_.session("Physics", kB, "2024-03-05");
    tree_.event("Physics", kB, transcript("force diagrams", 1000, 2000));

    // A record with no events file, so get_session answers with an empty events array.
    tree_.session("Physics", kC, "2024-03-01");
    // Truncated JSON with a far-future date: if it were parsed it would sort first, and
    // get_session quotes the parser's column 21.
    tree_.file(tree_.dir("Physics", "broken_json") / "session.json", "{\"date\": \"2099-01-01\"");
    // Valid JSON that is not an object; list_sessions still lists it, and tests mark it "array".
    tree_.file(tree_.dir("Physics", "array_json") / "session.json", "[1, 2]");
    // An events file with no session.json: search_transcripts still finds "orphan force" here, but
    // get_session reports the record as not found.
    tree_.event("Physics", "no_record", transcript("orphan force", 1, 2));

    // The only Math session; its first slide, "Force vectors", is the one slide hit for "force".
    tree_.session("Math", kM, "2024-02-01", {doc("doc_0", "Vectors", "lecture.pdf")});
    tree_.pdf("Math", kM, "lecture.pdf");
    tree_.sidecar("Math", kM, "lecture.pdf", pages("doc_0", {{1, "Force vectors"}, {2, "Dot products"}}));

    // A dot-named course dated 2030; it would be newest if listed, so its absence shows that dot
    // folders are skipped.
    tree_.session(".hidden", "s", "2030-01-01");
    tree_.event(".hidden", "s", transcript("hidden force", 1, 2));
    // A plain file at the root: list_courses ignores it, and naming it as a course makes
    // get_highlights fail with "Not a directory".
    tree_.file(tree_.root() / "notes.txt", "not a course");
    // A symlink to Physics: list_courses leaves it out, yet list_sessions with course Linked
    // follows it and finds Physics' four records.
    fs::create_directory_symlink(tree_.root() / "Physics", tree_.root() / "Linked");
  }

  // Folder names of a course in the file system's listing order.
  std::vector<std::string> listing(std::string_view course) {
    std::vector<std::string> out;
    for (auto& e : fs::directory_iterator(tree_.root() / std::string(course))) out.push_back(e.path().filename());
    return out;
  }

  // list_sessions' answer as built without the cache: every record read and parsed now, newest
  // first, written by the library's own writer.
  std::string fresh_session_list() {
    std::vector<Json> records;
    walk_sessions(tree_.root(), course_list(tree_.root(), std::nullopt), [&](const SessionFolder& s) {
      try {
        records.push_back(parse_json_value(read_file_bytes(s.dir / "session.json")));
      } catch (const Error&) {
      }
      // Returned for each folder, including those whose record was dropped.
      return true;
    });
    sort_sessions_newest_first(records);
    // Indent of 2, non-ASCII characters left unescaped, and invalid UTF-8 replaced rather than
    // thrown on; these are the same pretty settings the tool's text is compared against.
    return Json(std::move(records)).dump(2, ' ', false, Json::error_handler_t::replace);
  }

  // Owns the temporary directory that all the paths below point into.
  TempDir home_;
  ScopedHome scoped_;
  Tree tree_;
};

// Fails the test on an error result; Json::parse then throws if the text is not JSON, which also
// fails the test.
Json ok_json(std::string_view tool, const Json& args) {
  ToolText t = call(tool, args);
  EXPECT_FALSE(t.is_error) << t.text;
  return Json::parse(t.text);
}

// Returns the error text so callers can compare the exact message.
std::string fail_text(std::string_view tool, const Json& args) {
  ToolText t = call(tool, args);
  EXPECT_TRUE(t.is_error) << t.text;
  return t.text;
}

TEST_F(McpTools, ListCoursesSortsRealFoldersAndLeavesOutDotsFilesAndLinks) {
  // Null arguments; the expected order is sorted, with .hidden, notes.txt and the Linked symlink
  // all missing.
  ToolText t = call("list_courses", nullptr);
  EXPECT_EQ(t.text, "[\n  \"Math\",\n  \"Physics\"\n]");
}

TEST_F(McpTools, ListCoursesWithoutDataRootIsAMessageAndEmptyRootIsEmptyArray) {
  // Removes the whole data root, so the tools must handle its absence without erroring.
  fs::remove_all(tree_.root());
  ToolText t = call("list_courses", Json::object());
  EXPECT_FALSE(t.is_error);
  EXPECT_EQ(t.text,
            "No Tessaverdin data directory found at ~/Tessaverdin/. Open the Tessaverdin app and create a session.");
  // A query is passed so the search tools get past their own argument check and reach the missing
  // root.
  for (const char* tool : {"list_sessions", "get_highlights", "search_transcripts", "search_sessions"}) {
    EXPECT_EQ(call(tool, Json{{"query", "x"}}).text, "[]") << tool;
  }
  // An existing but empty root gives an empty array instead of the setup message.
  fs::create_directories(tree_.root());
  EXPECT_EQ(call("list_courses", nullptr).text, "[]");
}

TEST_F(McpTools, ListSessionsNewestFirstWithSameDayInListingOrder) {
  Json all = ok_json("list_sessions", nullptr);
  std::vector<std::string> got;
  // The array_json record has no session_id, so it is named "array" for the comparison.
  for (auto& s : all) got.push_back(s.is_array() ? "array" : s["session_id"].get<std::string>());
  std::vector<std::string> march5;
  for (auto& n : listing("Physics")) {
    if (n == kA || n == kB) march5.push_back(n);
  }
  // Physics and Math in listing order, then sorted: the two March 5 sessions keep their order.
  std::vector<std::string> want = march5;
  want.push_back(kC);
  want.push_back(kM);
  want.push_back("array");
  EXPECT_EQ(got, want);
  // The stored record comes back whole, keys sorted.
  EXPECT_EQ(all[0].begin().key(), "audio_file");

  // A trailing slash on the course name is accepted.
  EXPECT_EQ(ok_json("list_sessions", Json{{"course", "Math/"}}).size(), 1u);
  EXPECT_EQ(call("list_sessions", Json{{"course", "Nope"}}).text, "[]");
  // A non-string course is treated as no course, so all five records come back.
  EXPECT_EQ(ok_json("list_sessions", Json{{"course", 5}}).size(), 5u);
  EXPECT_EQ(fail_text("list_sessions", Json{{"course", ".."}}), "course cannot be '.' or '..'");
  // Physics' four: kA, kB, kC and the array record, with broken_json left out.
  EXPECT_EQ(ok_json("list_sessions", Json{{"course", "Linked"}}).size(), 4u);
}

// list_sessions answers from the server's record cache: an unchanged record is not read again,
// the answer is byte for byte the writer's own pretty form, and a record rewritten in place,
// replaced by one of the same size and time, broken, or removed between two calls gives what is
// on disk now.
TEST_F(McpTools, ListSessionsCacheNeverServesAStaleRecord) {
  // The server's own cache, whose reads() counter shows whether records were read from disk again.
  SessionCache& cache = server_session_cache();
  auto names = [&] {
    std::vector<std::string> out;
    for (auto& s : ok_json("list_sessions", nullptr)) out.push_back(s.is_array() ? "array" : s.value("name", ""));
    return out;
  };
  auto fresh = [&] { return fresh_session_list(); };
  const std::string cold = call("list_sessions", nullptr).text;
  EXPECT_EQ(cold, fresh());
  // The second call must reuse every cached record, so the read count stays the same.
  std::uint64_t reads = cache.reads();
  EXPECT_EQ(call("list_sessions", nullptr).text, cold);
  EXPECT_EQ(cache.reads(), reads) << "an unchanged record was read again";
  // A course filter from the cache still gives the pretty form of just that record.
  EXPECT_EQ(call("list_sessions", Json{{"course", "Math"}}).text,
            to_pretty(Json::array({Json::parse(read_file_bytes(tree_.dir("Math", kM) / "session.json"))})));

  const fs::path week1 = tree_.dir("Physics", kA) / "session.json";
  const std::string original = read_file_bytes(week1);
  // Kept so each rewrite can restore the modification time, leaving size and mtime both unchanged.
  const auto original_time = fs::last_write_time(week1);
  auto with_name = [&](const std::string& name) {
    std::string bytes = original;
    std::size_t at = bytes.find("\"Week 1\"");
    EXPECT_NE(at, std::string::npos);
    // The quoted token is 8 bytes, and the new names are the same length, so the file size never
    // changes.
    return bytes.replace(at, 8, "\"" + name + "\"");
  };
  struct Change {
    const char* what;
    std::function<void()> make;
    // Null means the change leaves no parseable kA record, so four names remain and none is Week
    // 1.
    const char* listed_name;  // the first session's name afterwards; null: it is not listed
  };
  const Change changes[] = {
      {"rewritten in place, same size and time",
       [&] {
         // Only the change time can tell: wait until the file system's clock has moved on.
         const fs::path probe = week1.string() + ".probe";
         // Reads the inode change time, which, unlike mtime, a program cannot set back.
         auto ctime_of = [](const fs::path& p) {
           struct stat st {};
           ::stat(p.c_str(), &st);
           return std::pair(st.st_ctim.tv_sec, st.st_ctim.tv_nsec);
         };
         // Writes a probe file until its change time is past the record's, so the rewrite below is
         // sure to get a new change time on file systems with coarse clocks.
         do {
           tree_.file(probe, "x");
         } while (ctime_of(probe) <= ctime_of(week1));
         fs::remove(probe);
         // Opened in|out so nothing is truncated; the same-length bytes overwrite the file in
         // place.
         std::ofstream(week1, std::ios::binary | std::ios::in | std::ios::out) << with_name("Week 2");
         fs::last_write_time(week1, original_time);
       },
       "Week 2"},
      {"replaced by a rename, same size and time",
       [&] {
         tree_.file(week1.string() + ".new", with_name("Week 3"));
         fs::last_write_time(week1.string() + ".new", original_time);
         // The rename puts a different file at the same path, with equal size and mtime.
         fs::rename(week1.string() + ".new", week1);
       },
       "Week 3"},
      {"broken", [&] { tree_.file(week1, original.substr(0, original.size() / 2)); }, nullptr},
      {"repaired", [&] { tree_.file(week1, original); }, "Week 1"},
      {"removed", [&] { fs::remove(week1); }, nullptr},
  };
  // After each change the tool's text must equal a list built fresh from disk, and the names show
  // whether the Week record is listed.
  for (const auto& c : changes) {
    SCOPED_TRACE(c.what);
    c.make();
    EXPECT_EQ(call("list_sessions", nullptr).text, fresh());
    std::vector<std::string> got = names();
    if (c.listed_name) {
      ASSERT_EQ(got.size(), 5u);
      EXPECT_EQ(got[0], c.listed_name);
    } else {
      EXPECT_EQ(got.size(), 4u);
      EXPECT_EQ(std::count(got.begin(), got.end(), "Week 1"), 0);
    }
  }
  // Sessions gone from the tree leave nothing behind in the cache.
  std::size_t before = cache.size();
  // Left afterwards: Math's record and the array record, since kA's record was removed above; this
  // is the 2 checked next.
  fs::remove_all(tree_.dir("Physics", kB));
  fs::remove_all(tree_.dir("Physics", kC));
  EXPECT_EQ(names().size(), 2u);
  // At least the two removed folders' entries must have left the cache.
  EXPECT_LE(cache.size(), before - 2);
}

// The reply line of a list, cold and from the cache, is what the library writes for the same
// reply: the text escaped once, with every kind of character a name can hold.
TEST_F(McpTools, ListSessionsReplyLineIsTheLibrarysBytesColdAndCached) {
  // A name holding a quote, backslash, tab, a bell control character, U+2028, an accented letter
  // and an emoji, each of which must be escaped only once in the JSON-RPC line.
  tree_.session("Physics", "2024-04-01_080000", "2024-04-01", {},
                "Quote \" back \\ tab \t bell \x07 line\u2028sep \u00e9\U0001F600 end\"");
  const std::string req = R"({"jsonrpc":"2.0","id":9,"method":"tools/call","params":{"name":"list_sessions"}})";
  // The keys are sorted, as the server writes them, and the tool text is the fresh list, so the
  // expected line holds the text escaped a second time as a JSON string.
  Json reply = {{"id", 9},
                {"jsonrpc", "2.0"},
                {"result", {{"content", Json::array({{{"text", fresh_session_list()}, {"type", "text"}}})}}}};
  const std::string line = reply.dump(-1, ' ', false, Json::error_handler_t::replace) + "\n";
  // Two identical calls test a cold reply and then a cached one, and the ping after them checks
  // the stream boundaries.
  ServerRun r =
      run_server(req + "\n" + req + "\n" + R"({"jsonrpc":"2.0","id":1,"method":"ping"})" + "\n", home_.path());
  EXPECT_EQ(r.err, "");
  // The ping's short reply comes out whole after the long ones, nothing of them left over.
  EXPECT_EQ(r.out, line + line + R"({"id":1,"jsonrpc":"2.0","result":{}})" + "\n");
}

TEST_F(McpTools, GetSessionReturnsSortedRecordAndUsableEventLines) {
  Json s = ok_json("get_session", Json{{"course", "Physics"}, {"session_id", kA}});
  EXPECT_EQ(s["session"]["name"], "Week 1");
  EXPECT_EQ(s["session"]["documents"].size(), 6u);
  // Good lines only, in file order; the broken, non-UTF-8 and half-written ones are left out.
  ASSERT_EQ(s["events"].size(), 11u);
  EXPECT_EQ(s["events"][0]["t"], "recording_start");
  EXPECT_EQ(s["events"][10]["text"], "escaped Force");
  std::string text = call("get_session", Json{{"course", "Physics"}, {"session_id", kB}}).text;
  // rfind at 0 is a prefix test: events sort before session, and kB's first event begins with
  // end_ms, its first key in sorted order.
  EXPECT_EQ(text.rfind("{\n  \"events\": [\n    {\n      \"end_ms\": 2000,", 0), 0u) << text;
  // Written an event at a time, the answer is still the whole document's pretty text.
  for (const char* id : {kA, kB}) {
    Json whole = Json::object();
    // The reference answer is built from the shared event-line parser and the record parser, then
    // pretty-printed whole.
    whole["events"] = Json(store::parse_event_lines(read_text(tree_.dir("Physics", id) / "events.jsonl")));
    whole["session"] = parse_json_value(read_text(tree_.dir("Physics", id) / "session.json"));
    EXPECT_EQ(call("get_session", Json{{"course", "Physics"}, {"session_id", id}}).text, to_pretty(whole)) << id;
  }

  EXPECT_EQ(ok_json("get_session", Json{{"course", "Physics"}, {"session_id", kC}})["events"], Json::array());
  // A non-string course counts as missing, not as a wrong type.
  EXPECT_EQ(fail_text("get_session", Json{{"course", 7}, {"session_id", kA}}), "missing course");
  EXPECT_EQ(fail_text("get_session", Json{{"course", "Physics"}}), "missing session_id");
  EXPECT_EQ(fail_text("get_session", Json{{"course", ""}, {"session_id", kA}}), "course is empty");
  // The message names the full path of the missing session.json.
  EXPECT_EQ(fail_text("get_session", Json{{"course", "Physics"}, {"session_id", "no_record"}}),
            "session not found at " + (tree_.dir("Physics", "no_record") / "session.json").string());
  EXPECT_EQ(fail_text("get_session", Json{{"course", "Physics"}, {"session_id", "broken_json"}}),
            "EOF while parsing an object at line 1 column 21");
  // A slash in session_id is refused before any path is built, so it cannot step out of the
  // course.
  EXPECT_EQ(fail_text("get_session", Json{{"course", "Physics"}, {"session_id", "x/../../Math"}}),
            "session_id has invalid char '/'");
}

TEST_F(McpTools, FifoInPlaceOfSessionFilesFailsOrIsSkippedWithoutHanging) {
  fs::path dir = tree_.dir("Physics", "fifo");
  fs::create_directories(dir);
  // A fifo with no writer would block an ordinary open for read; the tools must return an error or
  // skip the fifo.
  ASSERT_EQ(::mkfifo((dir / "session.json").c_str(), 0600), 0);
  // A fifo named like a temporary log must not stop list_sessions from listing all five records.
  ASSERT_EQ(::mkfifo((tree_.dir("Physics", kB) / "events.jsonl.tmp").c_str(), 0600), 0);
  EXPECT_EQ(fail_text("get_session", Json{{"course", "Physics"}, {"session_id", "fifo"}}),
            "Invalid argument (os error 22)");
  EXPECT_EQ(ok_json("list_sessions", nullptr).size(), 5u);
  fs::remove(tree_.dir("Physics", kB) / "events.jsonl");
  ASSERT_EQ(::mkfifo((tree_.dir("Physics", kB) / "events.jsonl").c_str(), 0600), 0);
  EXPECT_EQ(fail_text("get_session", Json{{"course", "Physics"}, {"session_id", kB}}),
            "Invalid argument (os error 22)");
  // Searches skip a session whose log is a fifo instead of failing, so "diagrams" finds nothing.
  EXPECT_EQ(ok_json("search_transcripts", Json{{"query", "diagrams"}}), Json::array());
}

TEST_F(McpTools, FilesOverTheReadCapFailOrAreSkippedWithoutBeingRead) {
  // Sparse files: the size alone refuses them.
  auto sparse = [](const fs::path& p) {
    fs::create_directories(p.parent_path());
    { std::ofstream(p, std::ios::binary); }
    // 300 << 20 is 314,572,800 bytes, which prints as 300.0 MiB; the file is sparse and reads as
    // zeros.
    fs::resize_file(p, (std::uintmax_t{300} << 20));
  };
  fs::remove(tree_.dir("Physics", kB) / "events.jsonl");
  sparse(tree_.dir("Physics", kB) / "events.jsonl");
  // An event log too large for one answer is refused by its size and named; the scans read any
  // log a piece at a time, and pass over a line longer than any the program writes.
  fs::path log = tree_.dir("Physics", kB) / "events.jsonl";
  // The log's size alone decides this: over the 32 MiB limit, the message names the path and the
  // size.
  EXPECT_EQ(fail_text("get_session", Json{{"course", "Physics"}, {"session_id", kB}}),
            "the event log " + log.string() + " is 300.0 MiB, more than the 32 MiB one answer can hold");
  // The zero-filled log holds no transcript, so the scan finds nothing and raises no error.
  EXPECT_EQ(ok_json("search_transcripts", Json{{"query", "diagrams"}}), Json::array());
  sparse(tree_.dir("Physics", "huge") / "session.json");
  // A 300 MiB record is skipped, so Physics still lists its four good records.
  EXPECT_EQ(ok_json("list_sessions", Json{{"course", "Physics"}}).size(), 4u);
}

// A log once had to fit one whole-file read (256 MiB) or it was taken for unreadable and its
// session found nothing; the scans now read any log a piece at a time.
TEST_F(McpTools, ALogLargerThanAnyWholeFileReadIsStillSearched) {
  fs::path log = tree_.dir("Physics", kB) / "events.jsonl";
  // Grows the log to 300 MiB: its original bytes stay at the start and zeros fill the rest.
  fs::resize_file(log, std::uintmax_t{300} << 20);
  {
    std::ofstream out(log, std::ios::binary | std::ios::app);
    // The leading newline ends the long zero run, so the three appended lines are read as whole
    // lines.
    out << "\n"
        << to_compact(transcript("the xylophone at the end", 9000, 9500)) << "\n"
        << to_compact(marker("!", "xylophone marker", 9600, 2)) << "\n"
        << to_compact(annotation("x1", "text", "doc_0", 2, "xylophone note", "red", 9700)) << "\n";
  }
  Json hits = ok_json("search_transcripts", Json{{"query", "xylophone"}});
  ASSERT_EQ(hits.size(), 1u);
  EXPECT_EQ(hits[0]["text"], "the xylophone at the end");
  Json found = ok_json("search_sessions", Json{{"query", "xylophone"}});
  std::vector<std::string> sources;
  for (const Json& h : found) sources.push_back(h["source"].get<std::string>());
  // Within a session, transcripts come before notes and notes before markers; a text annotation is
  // reported with source "note".
  EXPECT_EQ(sources, (std::vector<std::string>{"transcript", "note", "marker"}));
  Json notes = ok_json("get_highlights", Json{{"session_id", kB}});
  ASSERT_EQ(notes.size(), 1u);
  EXPECT_EQ(notes[0]["text"], "xylophone note");
}

TEST_F(McpTools, ListSessionDocumentsSummarisesEachStoredDocument) {
  Json docs = ok_json("list_session_documents", Json{{"course", "Physics"}, {"session_id", kA}});
  // Only doc_0 has a readable sidecar, so only it has num_pages, and it shows 3 entries. viewable
  // follows the record: the files missing on disk still show true, and only the errored pptx shows
  // false.
  EXPECT_EQ(docs, Json::parse(R"([
    {"id":"doc_0","kind":"pdf","num_pages":3,"title":"Mechanics","viewable":true},
    {"id":"doc_1","kind":"pptx","num_pages":null,"title":"Broken deck","viewable":false},
    {"id":"doc_2","kind":"pdf","num_pages":null,"title":"No text yet","viewable":true},
    {"id":"doc_3","kind":"pdf","num_pages":null,"title":"Gone","viewable":true},
    {"id":"doc_4","kind":"pdf","num_pages":null,"title":"Corrupt","viewable":true},
    {"id":"doc_5","kind":"pdf","num_pages":null,"title":"Escape","viewable":true}])"));
  // A record with no documents gives an empty array.
  EXPECT_EQ(call("list_session_documents", Json{{"course", "Physics"}, {"session_id", kB}}).text, "[]");

  // Missing fields give the defaults: kind "unknown", empty id and title, viewable false; a bare
  // number becomes an all-default entry; an empty kind stays empty; and a viewable given as the
  // string "yes" reads as false.
  tree_.file(tree_.dir("Physics", "odd") / "session.json",
             R"({"documents":[{"id":"doc_0"},7,{"kind":"","viewable":"yes","pdf_filename":"e.pdf"},)"
             R"({"id":"doc_9","pdf_filename":"e.pdf"}]})");
  // A sidecar with an empty pages array gives num_pages 0 for both entries that name e.pdf.
  tree_.file(tree_.dir("Physics", "odd") / "e.pdf.text.json", R"({"pages":[]})");
  EXPECT_EQ(ok_json("list_session_documents", Json{{"course", "Physics"}, {"session_id", "odd"}}), Json::parse(R"([
    {"id":"doc_0","kind":"unknown","num_pages":null,"title":"","viewable":false},
    {"id":"","kind":"unknown","num_pages":null,"title":"","viewable":false},
    {"id":"","kind":"","num_pages":0,"title":"","viewable":false},
    {"id":"doc_9","kind":"unknown","num_pages":0,"title":"","viewable":false}])"));
  // documents set to null is treated like no documents.
  tree_.file(tree_.dir("Physics", "odd") / "session.json", R"({"documents":null})");
  EXPECT_EQ(call("list_session_documents", Json{{"course", "Physics"}, {"session_id", "odd"}}).text, "[]");
  EXPECT_EQ(fail_text("list_session_documents", Json{{"session_id", kA}}), "missing course");
}

TEST_F(McpTools, GetSlideTextPagesAndEveryMissingPiece) {
  Json a{{"course", "Physics"}, {"session_id", kA}, {"doc_id", "doc_0"}};
  // The whole document: each page is written as "--- Slide N ---", a newline, the text, then a
  // blank line.
  EXPECT_EQ(call("get_slide_text", a).text,
            "--- Slide 1 ---\nNewton's First Law\n\n--- Slide 3 ---\nMomentum \u039F\u0394\u039F\u03a3\n\n"
            "--- Slide 4 ---\nEnergy\n\n");
  auto with = [&](std::string_view key, Json value) {
    Json args = a;
    args[std::string(key)] = std::move(value);
    return args;
  };
  // A single page returns its bare text with no heading.
  EXPECT_EQ(call("get_slide_text", with("page", 3)).text, "Momentum \u039F\u0394\u039F\u03a3");
  // The count in the message is the number of entries (3), not the highest page number.
  EXPECT_EQ(fail_text("get_slide_text", with("page", 2)), "page 2 not present (document has 3 pages)");
  EXPECT_EQ(fail_text("get_slide_text", with("page", 0)), "page 0 not present (document has 3 pages)");
  // Only an integer page selects a page; a string or a float is ignored, and the whole document
  // comes back.
  EXPECT_EQ(call("get_slide_text", with("page", "3")).text, call("get_slide_text", a).text);
  EXPECT_EQ(call("get_slide_text", with("page", 3.0)).text, call("get_slide_text", a).text);

  struct Case {
    std::string doc_id, want;
  };
  const Case cases[] = {
      {"doc_1",
       "this document has no viewable PDF (likely an import failure, see `error` field on list_session_documents)"},
      {"doc_2",
       "no extracted text for notext.pdf. The document was imported before slide-text extraction was wired in. "
       "Open the session in Tessaverdin, click the '+' in the doc tabs to remove + re-attach the file, or use the "
       "`get_session` tool to see the raw event log instead."},
      {"doc_3", "PDF gone.pdf not found in session folder \u2014 the file was deleted or never landed during import"},
      {"doc_4", "sidecar at " + (tree_.dir("Physics", kA) / "corrupt.pdf.text.json").string() +
                    " is corrupt: EOF while parsing a list at line 1 column 11. Delete it and re-attach the PDF."},
      // A file name that would leave the session folder counts as absent, although the path it
      // names exists.
      {"doc_5",
       "PDF ../../Math/2024-02-01_090000/lecture.pdf not found in session folder \u2014 the file was deleted or "
       "never landed during import"},
      {"doc_9", "doc_id doc_9 not found in session"},
  };
  // Each failing document gives its own message.
  for (const auto& c : cases) EXPECT_EQ(fail_text("get_slide_text", with("doc_id", c.doc_id)), c.want);

  tree_.file(tree_.dir("Physics", "odd") / "session.json",
             R"({"documents":[{"id":"doc_0"},{"id":"doc_1","pdf_filename":"p.pdf"}]})");
  tree_.file(tree_.dir("Physics", "odd") / "p.pdf.text.json",
             R"({"pages":[{"text":"no index"},{"index":2},{"index":-1,"text":"neg"}]})");
  Json odd{{"course", "Physics"}, {"session_id", "odd"}, {"doc_id", "doc_0"}};
  // An entry without pdf_filename is refused before any file is looked up.
  EXPECT_EQ(fail_text("get_slide_text", odd), "doc has no pdf_filename");
  odd["doc_id"] = "doc_1";
  // A page without an index prints as Slide 0, a page without text prints an empty body, and index
  // -1 also prints as 0.
  EXPECT_EQ(call("get_slide_text", odd).text,
            "--- Slide 0 ---\nno index\n\n--- Slide 2 ---\n\n\n--- Slide 0 ---\nneg\n\n");
  odd["page"] = 2;
  // Page 2 exists but has no text, so the result is empty and not an error.
  EXPECT_EQ(call("get_slide_text", odd).text, "");
  // pages given as an object instead of an array gives empty text, not an error.
  tree_.file(tree_.dir("Physics", "odd") / "p.pdf.text.json", R"({"pages":{}})");
  odd.erase("page");
  ToolText empty = call("get_slide_text", odd);
  EXPECT_FALSE(empty.is_error);
  EXPECT_EQ(empty.text, "");
  EXPECT_EQ(fail_text("get_slide_text", Json{{"course", "Physics"}, {"doc_id", "doc_0"}}), "missing session_id");
  EXPECT_EQ(fail_text("get_slide_text", Json{{"course", "Physics"}, {"session_id", kA}}), "missing doc_id");
}

TEST_F(McpTools, GetExportMarkdownReturnsTheFileByteForByte) {
  // The trailing slash is kept in the course as given; the missing-file message for kB quotes it.
  EXPECT_EQ(call("get_export_markdown", Json{{"course", "Physics/"}, {"session_id", kA}}).text,
            "# Week 1\n\n- \u2b50 important derivation\n");
  EXPECT_EQ(fail_text("get_export_markdown", Json{{"course", "Physics/"}, {"session_id", kB}}),
            "no export.md in Physics/2024-03-05_140000 \u2014 open the session in Tessaverdin and click Export "
            "\u25B8 Markdown first");
  // An empty export is a valid answer, distinct from a missing file.
  tree_.file(tree_.dir("Physics", kB) / "export.md", "");
  ToolText empty = call("get_export_markdown", Json{{"course", "Physics"}, {"session_id", kB}});
  EXPECT_FALSE(empty.is_error);
  EXPECT_EQ(empty.text, "");
  // 0xE9 on its own is invalid UTF-8, so the file is refused instead of being passed on.
  tree_.file(tree_.dir("Physics", kB) / "export.md", "caf\xE9");
  EXPECT_EQ(fail_text("get_export_markdown", Json{{"course", "Physics"}, {"session_id", kB}}),
            "stream did not contain valid UTF-8");
  EXPECT_EQ(fail_text("get_export_markdown", Json{{"course", 7}, {"session_id", kB}}), "missing course");
}

TEST_F(McpTools, SearchTranscriptsScanMatchesCaseInsensitivelyAndStopsAtTopK) {
  // top_k 200 is above the number of hits, so every match in Physics is returned.
  Json hits = ok_json("search_transcripts", Json{{"query", "FoRcE"}, {"course", "Physics"}, {"top_k", 200}});
  std::vector<std::string> texts;
  for (auto& h : hits) texts.push_back(h["text"]);
  std::sort(texts.begin(), texts.end());
  // Broken and non-UTF-8 lines are skipped; the escaped word matches; the unparsed hidden
  // course is not searched without a course argument either way.
  EXPECT_EQ(texts, (std::vector<std::string>{"escaped Force", "force diagrams", "orphan force",
                                             "the second law relates FORCE and mass"}));
  Json escaped;
  for (auto& h : hits) {
    if (h["text"] == "escaped Force") escaped = h;
  }
  EXPECT_EQ(escaped, Json::parse(R"({"course":"Physics","end_ms":"late","session_id":"2024-03-05_100000",
                                     "text":"escaped Force","timestamp_ms":null})"));
  // top_k 0 still gives one hit, and -1 gives all four Physics transcripts; the hidden course is
  // never searched.
  EXPECT_EQ(ok_json("search_transcripts", Json{{"query", "force"}, {"top_k", 1}}).size(), 1u);
  EXPECT_EQ(ok_json("search_transcripts", Json{{"query", "force"}, {"top_k", 0}}).size(), 1u);
  EXPECT_EQ(ok_json("search_transcripts", Json{{"query", "force"}, {"top_k", -1}}).size(), 4u);
  EXPECT_EQ(ok_json("search_transcripts", Json{{"query", "force"}, {"course", "Math"}}), Json::array());
  // A dot course is refused by name, not silently skipped.
  EXPECT_EQ(fail_text("search_transcripts", Json{{"query", "x"}, {"course", ".hidden"}}),
            "course cannot start with '.'");
  EXPECT_EQ(fail_text("search_transcripts", Json{{"course", "Physics"}}), "missing query");
}

TEST_F(McpTools, GetHighlightsReplaysAndFilters) {
  Json all = ok_json("get_highlights", nullptr);
  // Replay applies the update and the delete, so h1 is green and "gone" is absent; the arrow
  // annotation is left out.
  EXPECT_EQ(all, Json::parse(R"([
    {"annotation_id":"h1","color":"green","course":"Physics","document_id":"doc_0","kind":"highlight",
     "session_id":"2024-03-05_100000","slide_page":1,"text":"inertial frames","timestamp_ms":6000},
    {"annotation_id":"n1","color":"blue","course":"Physics","document_id":"doc_0","kind":"text",
     "session_id":"2024-03-05_100000","slide_page":3,"text":"ask about friction force","timestamp_ms":7000}])"));
  EXPECT_EQ(ok_json("get_highlights", Json{{"kind", "text"}}).size(), 1u);
  // The kind filter matches the stored kind "text", not the "note" label used by search_sessions.
  EXPECT_EQ(call("get_highlights", Json{{"kind", "note"}}).text, "[]");
  EXPECT_EQ(call("get_highlights", Json{{"kind", "arrow"}}).text, "[]");
  // A non-string course is ignored, so the session filter alone picks kA's two annotations.
  EXPECT_EQ(ok_json("get_highlights", Json{{"session_id", kA}, {"course", 3}}).size(), 2u);
  EXPECT_EQ(call("get_highlights", Json{{"session_id", kB}}).text, "[]");
  EXPECT_EQ(call("get_highlights", Json{{"course", "Nope"}}).text, "[]");
  EXPECT_EQ(fail_text("get_highlights", Json{{"course", ".."}}), "course cannot be '.' or '..'");
  // ENOTDIR (20) from opening a plain file as a course folder is returned as the error text.
  EXPECT_EQ(fail_text("get_highlights", Json{{"course", "notes.txt"}}), "Not a directory (os error 20)");

  // The same session id in two courses: both, each with its own course.
  tree_.session("Math", kA, "2024-03-05");
  tree_.event("Math", kA, annotation("m1", "highlight", "doc_0", 1, "dot", "pink", 10));
  Json both = ok_json("get_highlights", Json{{"session_id", kA}});
  ASSERT_EQ(both.size(), 3u);
  // Math's entry comes first, following the sorted course order.
  EXPECT_EQ(both[0]["course"], "Math");
}

TEST_F(McpTools, SearchSessionsScanCoversEverySourceInSessionOrder) {
  // In Physics, "force" hits four transcripts and one note; the marker and slides in kA do not
  // contain it.
  Json hits = ok_json("search_sessions", Json{{"query", "FORCE"}, {"course", "Physics"}, {"top_k", 200}});
  // Within session A: transcripts, then highlights/notes (replayed), then markers, then slides.
  std::vector<std::string> a_sources;
  for (auto& h : hits) {
    if (h["session_id"] == kA) a_sources.push_back(h["source"].get<std::string>() + ":" + h["text"].get<std::string>());
  }
  EXPECT_EQ(a_sources, (std::vector<std::string>{"transcript:the second law relates FORCE and mass",
                                                 "transcript:escaped Force", "note:ask about friction force"}));
  Json m = ok_json("search_sessions", Json{{"query", "\u2b50 IMPORTANT"}, {"include", {"marker"}}});
  EXPECT_EQ(m, Json::parse(R"([{"course":"Physics","marker":"\u2b50","page":3,"session_id":"2024-03-05_100000",
                                "source":"marker","text":"important derivation","timestamp_ms":5000}])"));
  // The unknown name and the number in include are ignored, so only slides are searched, and only
  // Math's page 1 matches.
  Json s = ok_json("search_sessions", Json{{"query", "force V"}, {"include", {"slide", "bogus", 5}}});
  EXPECT_EQ(s, Json::parse(R"([{"course":"Math","doc_id":"doc_0","page":1,"session_id":"2024-02-01_090000",
                                "source":"slide","text":"Force vectors"}])"));
  // Final sigma: the query's capital sigma at a word end lower-cases like the page text's.
  Json sigma = ok_json("search_sessions", Json{{"query", "\u039F\u0394\u039F\u03a3"}, {"include", {"slide"}}});
  ASSERT_EQ(sigma.size(), 1u);
  EXPECT_EQ(sigma[0]["page"], 3);
  // An empty query is answered by the index search itself (no hits, even without an index).
  EXPECT_EQ(call("search_sessions", Json{{"query", " "}, {"include", {"highlight"}}}).text, "[]");
  EXPECT_EQ(call("search_transcripts", Json{{"query", ""}}).text, "[]");
  Json hl = ok_json("search_sessions", Json{{"query", "INERTIAL"}, {"include", {"highlight"}}});
  ASSERT_EQ(hl.size(), 1u);
  // The highlight reports its colour after the update, green.
  EXPECT_EQ(hl[0], Json::parse(R"({"color":"green","course":"Physics","doc_id":"doc_0","page":1,
                                  "session_id":"2024-03-05_100000","source":"highlight","text":"inertial frames",
                                  "timestamp_ms":6000})"));
  // An empty include array searches no sources.
  EXPECT_EQ(call("search_sessions", Json{{"query", "force"}, {"include", Json::array()}}).text, "[]");
  // include given as a string is ignored, so all sources are searched: four transcripts, one note
  // and Math's slide make 6.
  EXPECT_EQ(ok_json("search_sessions", Json{{"query", "force"}, {"include", "transcript"}, {"top_k", 200}}).size(), 6u);
  // A non-integer top_k is ignored, which gives the same 6 hits.
  EXPECT_EQ(ok_json("search_sessions", Json{{"query", "force"}, {"top_k", 2.5}}).size(), 6u);
  // top_k 0 still gives one hit, as in search_transcripts.
  EXPECT_EQ(ok_json("search_sessions", Json{{"query", "force"}, {"top_k", 0}}).size(), 1u);
  EXPECT_EQ(fail_text("search_sessions", Json{{"query", 5}}), "missing query");
  EXPECT_EQ(fail_text("search_sessions", Json{{"query", "x"}, {"course", ".."}}), "course cannot be '.' or '..'");
}

TEST_F(McpTools, SearchSessionsKeepsOtherSourcesOfASessionWithCorruptRecord) {
  // Without a readable record the documents are unknown, so kA's slides cannot be searched, but
  // its events can.
  tree_.file(tree_.dir("Physics", kA) / "session.json", "{corrupt");
  Json hits = ok_json("search_sessions", Json{{"query", "momentum"}, {"course", "Physics"}});
  EXPECT_EQ(hits, Json::array());
  EXPECT_EQ(ok_json("search_sessions", Json{{"query", "second law"}, {"course", "Physics"}}).size(), 1u);
}

TEST_F(McpTools, ArgumentsThatAreNotAnObjectMeanNoArguments) {
  // Array, string, null and number arguments must all behave like no arguments.
  for (const Json& args : {Json::array(), Json("x"), Json(nullptr), Json(3)}) {
    EXPECT_EQ(call("list_courses", args).text, call("list_courses", nullptr).text);
    EXPECT_FALSE(call("list_sessions", args).is_error);
    // No filters means both live annotations come back.
    EXPECT_EQ(ok_json("get_highlights", args).size(), 2u);
    EXPECT_EQ(fail_text("get_session", args), "missing course");
    EXPECT_EQ(fail_text("list_session_documents", args), "missing course");
    EXPECT_EQ(fail_text("get_slide_text", args), "missing course");
    EXPECT_EQ(fail_text("get_export_markdown", args), "missing course");
    EXPECT_EQ(fail_text("search_transcripts", args), "missing query");
    EXPECT_EQ(fail_text("search_sessions", args), "missing query");
  }
}

TEST_F(McpTools, ToolsNeverCreateOrChangeAnything) {
  // Each entry records path, size and the nanoseconds of its mtime; lstat reads the Linked symlink
  // itself rather than its target.
  auto snapshot = [&] {
    std::vector<std::string> out;
    for (auto& e : fs::recursive_directory_iterator(home_.path())) {
      struct stat st {};
      ::lstat(e.path().c_str(), &st);
      out.push_back(e.path().string() + ":" + std::to_string(st.st_size) + ":" + std::to_string(st.st_mtim.tv_nsec));
    }
    std::sort(out.begin(), out.end());
    return out;
  };
  auto before = snapshot();
  // One argument set that holds every key any tool reads, so each tool reaches its file reads.
  Json id{{"course", "Physics"}, {"session_id", kA}, {"doc_id", "doc_0"}, {"query", "force"}};
  for (const char* tool : {"list_courses", "list_sessions", "get_session", "list_session_documents", "get_slide_text",
                           "get_highlights", "search_transcripts", "search_sessions", "get_export_markdown"}) {
    call(tool, id);
  }
  // Any file created, removed, resized or touched by a tool would change the snapshot.
  EXPECT_EQ(snapshot(), before);
}

}  // namespace
}  // namespace tessaverdin::mcp::testing
