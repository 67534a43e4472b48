// Links planted in the data root, driven through the headless driver as the front end drives the
// program: whatever a command writes stays inside the data root, however the tree is linked out.
#include <gtest/gtest.h>

#include <filesystem>
#include <functional>
#include <map>

#include "audio/wav.hpp"
#include "support/invoke_driver.hpp"
#include "support/scoped_env.hpp"
#include "support/temp_dir.hpp"

namespace fs = std::filesystem;
using namespace tessaverdin;
using tessaverdin::testing::invocation;
using tessaverdin::testing::read_text;
using tessaverdin::testing::run_invoke;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::write_text;

namespace {

// Everything below `home` except the data root's own tree: kind, link target or content digest.
std::map<std::string, std::string> outside_the_root(const fs::path& home, const fs::path& root) {
  std::map<std::string, std::string> out;
  for (auto it = fs::recursive_directory_iterator(home); it != fs::recursive_directory_iterator(); ++it) {
    const fs::path& p = it->path();
    // Recursion into the data root is switched off and the root itself skipped, so the snapshot
    // covers only what lies outside it.
    if (p == root) {
      it.disable_recursion_pending();
      continue;
    }
    std::string what;
    // Links are recorded by target and never followed, because the iterator's default options do
    // not descend through directory links.
    if (it->is_symlink()) {
      what = "link to " + fs::read_symlink(p).string();
    } else if (it->is_directory()) {
      what = "folder";
    } else {
      // Files are compared by size and content hash, so a rewrite through a link shows up as a
      // changed entry.
      const std::string bytes = read_text(p);
      what =
          "file of " + std::to_string(bytes.size()) + " bytes, hash " + std::to_string(std::hash<std::string>{}(bytes));
    }
    out[fs::relative(p, home).string()] = what;
  }
  return out;
}

// A minimal session record with audio.wav as its audio file, planted so the linked folders look
// like existing sessions.
std::string record(const std::string& course, const std::string& id) {
  return R"({"session_id":")" + id + R"(","course":")" + course +
         R"(","date":"2024-03-07","created_at":"2024-03-07T12:00:00Z","audio_file":"audio.wav"})";
}

// Reduces an answer to its outcome: the id is dropped and any ok payload becomes true, so one
// {"ok":true} matches every success; a missing answer becomes a string that equals no result.
Json answer(const tessaverdin::testing::InvokeRun& run, long id) {
  auto it = run.answers.find(id);
  if (it == run.answers.end()) return "(no answer)";
  Json a = it->second;
  a.erase("id");
  // Only whether a command succeeded matters here, not what it returned.
  if (a.contains("ok")) a["ok"] = true;
  return a;
}

TEST(DataRootLinks, NothingAnyCommandWritesLandsOutsideTheDataRoot) {
  TempDir home;
  const fs::path root = home / "Tessaverdin";
  const fs::path outside = home / "outside";
  // What the links lead to.
  write_text(outside / "course" / "s1" / "session.json", record("Linked", "s1"));
  write_text(outside / "session" / "session.json", record("Real", "alias"));
  write_text(outside / "events.jsonl", "{\"t\":\"theirs\"}\n");
  write_text(outside / "config.json", "{\"provider\":\"deepgram\"}");
  fs::create_directories(outside / "index");
  {
    // The existing take that wav-link points at, so appending through the link would have a real
    // file to grow.
    auto w = audio::WavWriter::create(outside / "take.wav", {2, 48000, 16, audio::WavSampleFormat::Int});
    std::vector<std::int16_t> samples(9600, 7);
    w.write_samples(samples);
    w.finalize();
  }
  // The links, one at each place the program writes to.
  fs::create_directories(root / "Real");
  fs::create_directory_symlink(outside / "course", root / "Linked");
  fs::create_directory_symlink(outside / "session", root / "Real" / "alias");
  for (const char* s : {"log-link", "wav-link", "new-wav-link"})
    write_text(root / "Real" / s / "session.json", record("Real", s));
  fs::create_symlink(outside / "events.jsonl", root / "Real" / "log-link" / "events.jsonl");
  fs::create_symlink(outside / "take.wav", root / "Real" / "wav-link" / "audio.wav");
  fs::create_symlink(outside / "new.wav", root / "Real" / "new-wav-link" / "audio.wav");
  fs::create_symlink(outside / "config.json", root / ".config.json");
  fs::create_directory_symlink(outside / "index", root / ".index");
  // Everything outside the root before any command runs; it must be identical at the end.
  const auto before = outside_the_root(home.path(), root);

  // The recording commands below run against the fake input this variable describes: two channels,
  // 48 kHz, I16.
  tessaverdin::testing::ScopedEnv fake_input(std::map<std::string, std::optional<std::string>>{
      {"TESSAVERDIN_FAKE_AUDIO_INPUT", R"({"channels":2,"sample_rate":48000,"format":"I16"})"}});
  auto open = [](const char* course, const char* id) { return Json{{"course", course}, {"sessionId", id}}; };
  // Commands 7 to 9 act on log-link, 11 to 13 on wav-link and 15 to 16 on new-wav-link, the
  // session opened just before each group.
  auto run = run_invoke(home.path(),
                        {
                            invocation(1, "list_courses"),
                            invocation(2, "list_sessions", {{"course", "Linked"}}),
                            invocation(3, "open_session", open("Linked", "s1")),
                            invocation(4, "open_session", open("Real", "alias")),
                            invocation(5, "create_session", {{"course", "Linked"}, {"documentPaths", Json::array()}}),
                            invocation(6, "open_session", open("Real", "log-link")),
                            invocation(7, "append_event", {{"event", {{"t", "marker"}}}}),
                            invocation(8, "export_json"),
                            invocation(9, "export_markdown"),
                            invocation(10, "open_session", open("Real", "wav-link")),
                            invocation(11, "start_recording", {{"fresh", false}}),
                            invocation(12, "start_recording", {{"fresh", true}}),
                            invocation(13, "stop_recording"),
                            invocation(14, "open_session", open("Real", "new-wav-link")),
                            invocation(15, "start_recording", {{"fresh", false}}),
                            invocation(16, "stop_recording"),
                            invocation(17, "set_transcription_provider", {{"provider", "openai"}}),
                            invocation(18, "build_search_index"),
                        });
  ASSERT_EQ(run.exit_code, 0) << run.err;

  const Json ok = Json{{"ok", true}};
  auto refused = [](const std::string& text) { return Json{{"err", text}}; };
  // The linked course is not listed, and listing its sessions yields nothing rather than the
  // planted s1.
  EXPECT_EQ(run.answers.at(1)["ok"], Json::array({"Real"}));
  EXPECT_EQ(run.answers.at(2)["ok"], Json::array());
  // Links at course and session level are refused by path before anything inside them is read or
  // created.
  EXPECT_EQ(answer(run, 3), refused("course folder is a link: " + (root / "Linked").string()));
  EXPECT_EQ(answer(run, 4), refused("session folder is a link: " + (root / "Real" / "alias").string()));
  EXPECT_EQ(answer(run, 5), refused("course folder is a link: " + (root / "Linked").string()));
  EXPECT_EQ(answer(run, 6), ok);
  // Appending to the linked event log is refused, while both exports, which write their own files
  // beside it, succeed.
  EXPECT_EQ(answer(run, 7),
            refused("opening " + (root / "Real" / "log-link" / "events.jsonl").string() + ": file is a link"));
  EXPECT_EQ(answer(run, 8), ok);
  EXPECT_EQ(answer(run, 9), ok);
  EXPECT_EQ(answer(run, 10), ok);
  // Appending to the existing take through its link is refused; a fresh take then succeeds and
  // leaves a regular file where the link was.
  EXPECT_EQ(answer(run, 11), refused("appending to wav: file is a link"));
  for (long id = 12; id <= 17; ++id) EXPECT_EQ(answer(run, id), ok) << "command " << id;
  EXPECT_EQ(answer(run, 18), refused("index folder is a link outside Tessaverdin root: " + (root / ".index").string()));

  // The core check: no file, folder or link outside the root changed.
  EXPECT_EQ(outside_the_root(home.path(), root), before);
  // Files rewritten whole took the links' places; the old take's link went to the archive.
  EXPECT_EQ(fs::symlink_status(root / ".config.json").type(), fs::file_type::regular);
  // The provider change wrote the config as a regular file in the link's place, leaving outside's
  // config.json as it was.
  EXPECT_EQ(read_text(root / ".config.json"), "{\n  \"provider\": \"openai\"\n}");
  EXPECT_EQ(fs::symlink_status(root / "Real" / "wav-link" / "audio.wav").type(), fs::file_type::regular);
  EXPECT_EQ(fs::symlink_status(root / "Real" / "new-wav-link" / "audio.wav").type(), fs::file_type::regular);
  // The JSON export landed inside the session folder, beside the refused log link.
  EXPECT_TRUE(fs::is_regular_file(root / "Real" / "log-link" / "export.json"));
}

}  // namespace
