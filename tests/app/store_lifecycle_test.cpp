// The course and session life cycle driven through the headless driver, as the front end drives
// it: create with documents, list, append and read events, export, reopen in a new process,
// add documents, delete. Also the argument and no-session rejections of the store's commands,
// and an append after a torn last line as every reader of the log sees it, the MCP server's too.
#include <gtest/gtest.h>

#include <filesystem>
#include <optional>

#include "support/child_process.hpp"
#include "support/invoke_driver.hpp"
#include "support/invoke_session.hpp"
#include "support/scoped_file_size_limit.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tessaverdin;
using tessaverdin::testing::invocation;
using tessaverdin::testing::read_text;
using tessaverdin::testing::run_invoke;
using tessaverdin::testing::ScopedFileSizeLimit;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;

namespace {

const Json& ok(const tessaverdin::testing::InvokeRun& run, long id) {
  static const Json missing = Json("(no answer)");
  auto it = run.answers.find(id);
  if (it == run.answers.end()) {
    ADD_FAILURE() << "no answer for id " << id << "\n" << run.out << run.err;
    return missing;
  }
  if (!it->second.contains("ok")) {
    ADD_FAILURE() << "id " << id << " failed: " << to_compact(it->second);
    return missing;
  }
  return it->second["ok"];
}

std::string err(const tessaverdin::testing::InvokeRun& run, long id) {
  auto it = run.answers.find(id);
  if (it == run.answers.end() || !it->second.contains("err")) return "(no error) " + run.out;
  return it->second["err"].get<std::string>();
}

TEST(StoreLifecycle, CreateListEventsExportReopenAddDelete) {
  TempDir home;
  fs::path root = home / "Tessaverdin";
  std::string missing_doc = (home / "slides" / "Week 1.pdf").string();

  auto first =
      run_invoke(home.path(),
                 {
                     invocation(1, "current_session"),
                     invocation(2, "create_session",
                                {{"course", " Physik 1 "}, {"documentPaths", {missing_doc}}, {"name", "Woche 1"}}),
                     invocation(3, "list_courses"),
                     invocation(4, "list_sessions", {{"course", "Physik 1"}}),
                     invocation(5, "append_event", {{"event", {{"timestamp_ms", 0}, {"t", "recording_start"}}}}),
                     invocation(6, "append_event",
                                {{"event", {{"t", "transcript"}, {"timestamp_ms", 1500}, {"text", " Guten Morgen "}}}}),
                     invocation(7, "append_event",
                                {{"event", {{"t", "slide_change"}, {"timestamp_ms", 65000}, {"slide_page", 2}}}}),
                     invocation(8, "append_event", {{"event", "bare"}}),
                     invocation(9, "read_events"),
                     invocation(10, "export_json"),
                     invocation(11, "export_markdown"),
                     invocation(12, "current_session"),
                 },
                 "UTC0");
  ASSERT_EQ(first.exit_code, 0) << first.err;

  EXPECT_EQ(ok(first, 1), nullptr);
  const Json& meta = ok(first, 2);
  std::string id = meta.value("session_id", "");
  ASSERT_EQ(id.rfind("Physik_1_", 0), 0u) << to_compact(meta);
  EXPECT_EQ(meta["course"], "Physik 1");
  EXPECT_EQ(meta["name"], "Woche 1");
  EXPECT_EQ(meta["audio_file"], "audio.wav");
  EXPECT_EQ(meta["uuid"].get<std::string>().size(), 36u);
  ASSERT_EQ(meta["documents"].size(), 1u);
  EXPECT_EQ(meta["documents"][0]["id"], "doc_0");
  EXPECT_EQ(meta["documents"][0]["error"], "file not found: " + missing_doc);
  // Command results keep the record's declaration order.
  EXPECT_EQ(first.out.find("{\"id\":2,\"ok\":{\"session_id\":"), first.out.find("{\"id\":2,"));

  fs::path dir = root / "Physik 1" / id;
  EXPECT_EQ(ok(first, 3), Json::array({"Physik 1"}));
  EXPECT_EQ(ok(first, 4), Json::array({meta}));
  for (long n = 5; n <= 8; ++n) EXPECT_EQ(ok(first, n), nullptr);
  EXPECT_EQ(read_text(dir / "events.jsonl"),
            "{\"t\":\"recording_start\",\"timestamp_ms\":0}\n"
            "{\"t\":\"transcript\",\"text\":\" Guten Morgen \",\"timestamp_ms\":1500}\n"
            "{\"slide_page\":2,\"t\":\"slide_change\",\"timestamp_ms\":65000}\n"
            "\"bare\"\n");
  EXPECT_EQ(ok(first, 9).size(), 4u);
  EXPECT_EQ(ok(first, 9)[3], "bare");
  EXPECT_EQ(ok(first, 10), (dir / "export.json").string());
  Json exported = parse_json(read_text(dir / "export.json"));
  EXPECT_EQ(exported["events"], ok(first, 9));
  EXPECT_EQ(exported["session"]["uuid"], meta["uuid"]);
  EXPECT_EQ(ok(first, 11), (dir / "export.md").string());
  EXPECT_EQ(read_text(dir / "export.md"),
            "# Physik 1 \u2014 " + meta["date"].get<std::string>() +
                "\n\n\n## Pre-slide\n_0:00_ \u2014 recording started\n\n> Guten Morgen\n\n"
                "\n## Slide 2\n_1:05_ \u2014 slide change\n\n");
  EXPECT_EQ(ok(first, 12), dir.string());

  // A new process starts without a current session; opening restores it.
  auto second = run_invoke(home.path(),
                           {
                               invocation(1, "read_events"),
                               invocation(2, "open_session", {{"course", "Physik 1"}, {"sessionId", id}}),
                               invocation(3, "add_documents", {{"documentPaths", {"/nowhere/a.pdf"}}}),
                               invocation(4, "read_events"),
                               invocation(5, "delete_session", {{"course", "Physik 1"}, {"sessionId", id}}),
                               invocation(6, "current_session"),
                               invocation(7, "list_sessions", {{"course", "Physik 1"}}),
                               invocation(8, "append_event", {{"event", nullptr}}),
                               invocation(9, "open_session", {{"course", "Physik 1"}, {"sessionId", id}}),
                           },
                           "UTC0");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(err(second, 1), "no active session");
  EXPECT_EQ(ok(second, 2), meta);
  EXPECT_EQ(ok(second, 3)["documents"].size(), 2u);
  EXPECT_EQ(ok(second, 3)["documents"][1]["id"], "doc_1");
  EXPECT_EQ(ok(second, 4), ok(first, 9));
  EXPECT_EQ(ok(second, 5), nullptr);
  EXPECT_FALSE(fs::exists(dir));
  EXPECT_TRUE(fs::is_directory(root / "Physik 1"));
  EXPECT_EQ(ok(second, 6), nullptr);
  EXPECT_EQ(ok(second, 7), Json::array());
  EXPECT_EQ(err(second, 8), "no active session");
  EXPECT_EQ(err(second, 9), "session not found: " + dir.string());
}

// The text of the MCP server's answer to one tools/call, run over the data folder of `home`.
std::string mcp_tool_text(const fs::path& home, const std::string& tool, const Json& args) {
  tessaverdin::testing::ChildOptions o;
  o.input =
      to_compact(Json{
          {"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}}) +
      "\n";
  o.clean_env = true;
  o.env["HOME"] = home.string();
  auto run = tessaverdin::testing::run_child({TV_BINARY_DIR "/src/mcp/tessaverdin-mcp"}, o);
  EXPECT_EQ(run.exit_code, 0) << run.err;
  Json reply = parse_json(run.out);
  EXPECT_FALSE(reply["result"].contains("isError")) << run.out;
  return reply["result"]["content"][0]["text"].get<std::string>();
}

// A process killed in the middle of an append leaves the log's last line without its line feed.
// The next event used to be glued onto that line (answered ok, then read by no one); now it
// starts a line of its own, and every reader finds it while the torn line stays skipped.
TEST(StoreLifecycle, AnEventAppendedAfterATornLastLineIsReadEverywhere) {
  TempDir home;
  auto first =
      run_invoke(home.path(),
                 {
                     invocation(1, "create_session", {{"course", "Biologie"}, {"documentPaths", Json::array()}}),
                     invocation(2, "append_event", {{"event", {{"t", "recording_start"}, {"timestamp_ms", 0}}}}),
                 },
                 "UTC0");
  ASSERT_EQ(first.exit_code, 0) << first.err;
  const std::string id = ok(first, 1).value("session_id", "");
  fs::path dir = home / "Tessaverdin" / "Biologie" / id;
  const std::string whole = "{\"t\":\"recording_start\",\"timestamp_ms\":0}\n";
  const std::string torn = "{\"marker\":\"\u2b50\",\"note\":\"lab notes on RuBisCO, cut off by a kil";
  ASSERT_EQ(read_text(dir / "events.jsonl"), whole);
  write_text(dir / "events.jsonl", whole + torn);

  const Json after = {{"t", "transcript"}, {"text", "chlorophyll after the tear"}, {"timestamp_ms", 9000}};
  auto second = run_invoke(home.path(),
                           {
                               invocation(1, "open_session", {{"course", "Biologie"}, {"sessionId", id}}),
                               invocation(2, "append_event", {{"event", after}}),
                               invocation(3, "read_events"),
                               invocation(4, "export_json"),
                               invocation(5, "export_markdown"),
                           },
                           "UTC0");
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(ok(second, 2), nullptr);
  // Nothing already in the file is changed: the torn line only gets its line feed.
  EXPECT_EQ(read_text(dir / "events.jsonl"), whole + torn + "\n" + to_compact(after) + "\n");

  const Json events = Json::array({Json{{"t", "recording_start"}, {"timestamp_ms", 0}}, after});
  EXPECT_EQ(ok(second, 3), events);
  EXPECT_EQ(parse_json(read_text(dir / "export.json"))["events"], events);
  EXPECT_NE(read_text(dir / "export.md").find("\n> chlorophyll after the tear\n"), std::string::npos)
      << read_text(dir / "export.md");
  // The build runs on a thread of its own, beside the queue of the other commands: it gets a
  // driver of its own, after the append, and the search one started after the build ended.
  auto built = run_invoke(home.path(), {invocation(1, "build_search_index")});
  ASSERT_EQ(built.exit_code, 0) << built.err;
  EXPECT_EQ(ok(built, 1)["transcript_chunks"], 1);
  auto found = run_invoke(home.path(), {invocation(1, "search_hybrid", {{"query", "chlorophyll"}})});
  ASSERT_EQ(found.exit_code, 0) << found.err;
  ASSERT_EQ(ok(found, 1).size(), 1u) << found.out;
  EXPECT_EQ(ok(found, 1)[0]["text"], "chlorophyll after the tear");

  // The MCP server: the whole log of get_session, the index's hit and the scan's.
  Json session = parse_json(mcp_tool_text(home.path(), "get_session", {{"course", "Biologie"}, {"session_id", id}}));
  EXPECT_EQ(session["events"], events);
  Json indexed = parse_json(mcp_tool_text(home.path(), "search_transcripts", {{"query", "chlorophyll"}}));
  ASSERT_EQ(indexed.size(), 1u);
  EXPECT_EQ(indexed[0]["text"], "chlorophyll after the tear");
  fs::remove_all(home / "Tessaverdin" / ".index");
  Json scanned = parse_json(mcp_tool_text(home.path(), "search_transcripts", {{"query", "chlorophyll"}}));
  ASSERT_EQ(scanned.size(), 1u);
  EXPECT_TRUE(scanned[0].contains("end_ms")) << "not the scan's answer: " << to_compact(scanned);
  EXPECT_EQ(scanned[0]["text"], "chlorophyll after the tear");
}

// Under a file-size limit a write fails as it does on a full disk. The command's answer says
// which step of which file failed, not only "File too large (os error 27)", and the failed
// create leaves no session behind. Only the driver runs under the limit: it inherits the limit
// lowered while it is started.
TEST(StoreCommands, AFullDiskNamesTheStepAndTheFileThatFailed) {
  TempDir home;
  std::optional<tessaverdin::testing::InvokeSession> started;
  {
    // A session record of a short name fits, a long event line or a record of a long name not.
    ScopedFileSizeLimit limit(600);
    started.emplace(std::vector<std::string>{"HOME=" + home.path().string(), "TZ=UTC0"});
  }
  tessaverdin::testing::InvokeSession& d = *started;
  const std::string too_large = "File too large (os error 27)";

  Json created = d.call("create_session", {{"course", "Chemie"}, {"documentPaths", Json::array()}});
  ASSERT_TRUE(created.contains("ok")) << to_compact(created);
  fs::path first = home / "Tessaverdin" / "Chemie" / created["ok"].value("session_id", "");
  EXPECT_EQ(d.call("append_event", {{"event", {{"t", "marker"}, {"note", std::string(1000, 'n')}}}})["err"],
            "writing " + (first / "events.jsonl").string() + ": " + too_large);
  EXPECT_EQ(d.call("read_events")["ok"], Json::array());

  std::string long_name;
  for (int i = 0; i < 200; ++i) long_name += "\u00e9";
  Json refused =
      d.call("create_session", {{"course", "Physik"}, {"documentPaths", Json::array()}, {"name", long_name}});
  const std::string failed = refused.value("err", "(no error)");
  EXPECT_EQ(failed.rfind("writing " + (home / "Tessaverdin" / "Physik").string() + "/Physik_", 0), 0u) << failed;
  EXPECT_TRUE(failed.ends_with("/session.json: " + too_large)) << failed;
  EXPECT_EQ(d.call("list_courses")["ok"], Json::array({"Chemie"}));
  EXPECT_EQ(d.finish(), 0);
}

TEST(StoreCommands, RejectionsBeforeAndInsideTheBodies) {
  TempDir home;
  auto run = run_invoke(home.path(),
                        {
                            invocation(1, "append_event"),
                            invocation(2, "append_event", {{"event", 1}}),
                            invocation(3, "export_json"),
                            invocation(4, "export_markdown"),
                            invocation(5, "add_documents", {{"documentPaths", Json::array()}}),
                            invocation(6, "create_session", {{"course", "C"}}),
                            invocation(7, "create_session", {{"course", "C"}, {"documentPaths", "a.pdf"}}),
                            invocation(8, "open_session", {{"course", "C"}, {"session_id", "x"}}),
                            invocation(9, "list_sessions", {{"course", "nul.txt"}}),
                            invocation(10, "delete_session", {{"course", "C"}, {"sessionId", "x"}}),
                            invocation(11, "create_session", {{"course", "C/D"}, {"documentPaths", Json::array()}}),
                            invocation(12, "list_courses"),
                        });
  ASSERT_EQ(run.exit_code, 0) << run.err;
  EXPECT_EQ(err(run, 1),
            "invalid args `event` for command `append_event`: command append_event missing required key event");
  EXPECT_EQ(err(run, 2), "no active session");
  EXPECT_EQ(err(run, 3), "no active session");
  EXPECT_EQ(err(run, 4), "no active session");
  EXPECT_EQ(err(run, 5), "no active session");
  EXPECT_EQ(err(run, 6),
            "invalid args `documentPaths` for command `create_session`: command create_session missing required key "
            "documentPaths");
  EXPECT_EQ(err(run, 7),
            "invalid args `documentPaths` for command `create_session`: invalid type: string \"a.pdf\", expected a "
            "sequence");
  EXPECT_EQ(err(run, 8),
            "invalid args `sessionId` for command `open_session`: command open_session missing required key sessionId");
  EXPECT_EQ(err(run, 9), "course uses a Windows-reserved name");
  EXPECT_EQ(err(run, 10), "session not found: " + (home / "Tessaverdin" / "C" / "x").string());
  EXPECT_EQ(err(run, 11), "course contains invalid character '/'");
  EXPECT_EQ(ok(run, 12), Json::array());
}

// A 1 GB log read for one answer once took the driver to 18 GB: it is refused by its size, with
// the file and the size named, while a log under the cap is still answered whole.
TEST(StoreCommands, ReadEventsRefusesALogTooLargeForOneAnswer) {
  TempDir home;
  auto first =
      run_invoke(home.path(), {invocation(1, "create_session", {{"course", "C"}, {"documentPaths", Json::array()}}),
                               invocation(2, "append_event", {{"event", {{"t", "marker"}}}})});
  ASSERT_EQ(first.exit_code, 0) << first.err;
  std::string id = ok(first, 1).value("session_id", "");
  fs::path log = home / "Tessaverdin" / "C" / id / "events.jsonl";
  const std::uintmax_t written = fs::file_size(log);
  fs::resize_file(log, std::uintmax_t{1} << 30);
  auto second = run_invoke(
      home.path(), {invocation(1, "open_session", {{"course", "C"}, {"sessionId", id}}), invocation(2, "read_events")});
  ASSERT_EQ(second.exit_code, 0) << second.err;
  EXPECT_EQ(err(second, 2),
            "the event log " + log.string() + " is 1024.0 MiB, more than the 32 MiB one answer can hold");
  fs::resize_file(log, written);
  auto third = run_invoke(
      home.path(), {invocation(1, "open_session", {{"course", "C"}, {"sessionId", id}}), invocation(2, "read_events")});
  EXPECT_EQ(ok(third, 2), Json::parse(R"([{"t":"marker"}])"));
}

}  // namespace
