// The four search commands end to end through the headless driver: a data tree in the desktop
// program's formats is built, searched, reported and deleted by command, as the front end would.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <regex>
#include <sstream>

#include <gtest/gtest.h>

#include "tree_fixture.hpp"

extern char** environ;

namespace tessaverdin::testing {
namespace {

namespace fs = std::filesystem;

// Runs tessaverdin-invoke with HOME set to `home`, the lines on its standard input; returns its
// output lines.
std::vector<std::string> invoke(const fs::path& home, const std::vector<std::string>& lines) {
  TempDir io;
  std::string input;
  for (const auto& l : lines) input += l + "\n";
  write_text(io / "in", input);
  std::vector<std::string> env_store;
  for (char** e = environ; *e != nullptr; ++e) {
    if (std::string_view(*e).substr(0, 5) != "HOME=") env_store.emplace_back(*e);
  }
  env_store.push_back("HOME=" + home.string());
  std::vector<char*> envp;
  for (auto& s : env_store) envp.push_back(s.data());
  envp.push_back(nullptr);

  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, (io / "in").c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, (io / "out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  std::string exe = std::string(TV_BINARY_DIR) + "/src/app/tessaverdin-invoke";
  char* argv[] = {exe.data(), nullptr};
  pid_t pid = 0;
  int rc = posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp.data());
  posix_spawn_file_actions_destroy(&fa);
  EXPECT_EQ(rc, 0);
  int status = 0;
  ::waitpid(pid, &status, 0);
  EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0);
  std::vector<std::string> out;
  std::istringstream ss(read_text(io / "out"));
  for (std::string l; std::getline(ss, l);) out.push_back(l);
  return out;
}

std::string mask(std::string line) {
  line = std::regex_replace(line, std::regex(R"("last_built_at":"[0-9-]{10} [0-9:]{8}")"), R"("last_built_at":"T")");
  return std::regex_replace(line, std::regex(R"("score":[0-9.e+-]+)"), R"("score":S)");
}

TEST(SearchCommands, TreeIsBuiltSearchedReportedAndDeletedThroughTheDriver) {
  TreeFixture f;
  auto s = f.session("Algebra", "2024-03-07_140509");
  TreeFixture::session_json(s, {TreeFixture::pdf_document("doc_1", "slides.pdf")});
  TreeFixture::sidecar(s, "slides.pdf", "doc_1", {{1, "Spectral theorem"}, {2, "Orthogonal spectral decomposition"}});
  TreeFixture::events(s, {Json{{"channels", 1}, {"sample_format", "i16"}, {"sample_rate", 48000}, {"t", "recording_start"},
                               {"timestamp_ms", 0}},
                          TreeFixture::transcript("We prove the spectral theorem today.", 0),
                          TreeFixture::annotation("a1", "text", "doc_1", 2, "spectral means eigenvalues", 61000)});
  TreeFixture::events(f.session("Physics", "2024-03-08_090000"), {TreeFixture::transcript("spectral lines of hydrogen", 1200)});

  auto built = invoke(f.home(), {R"({"id":1,"cmd":"build_search_index","args":{}})"});
  ASSERT_EQ(built.size(), 5u);
  EXPECT_EQ(built[0], R"({"event":"index-build-progress","payload":{"done":0,"label":"starting","total":2}})");
  EXPECT_EQ(built[1], R"({"event":"index-build-progress","payload":{"done":1,"label":"2024-03-07_140509","total":2}})");
  EXPECT_EQ(built[2], R"({"event":"index-build-progress","payload":{"done":2,"label":"2024-03-08_090000","total":2}})");
  EXPECT_EQ(built[3], R"({"event":"index-build-progress","payload":{"done":2,"label":"done","total":2}})");
  EXPECT_EQ(mask(built[4]),
            R"({"id":1,"ok":{"built":true,"schema_version":2,"total_chunks":5,"transcript_chunks":2,"slide_chunks":2,"annotation_chunks":1,"sessions_indexed":2,"last_built_at":"T"}})");

  auto out = invoke(f.home(), {
                                  R"({"id":2,"cmd":"search_hybrid","args":{"query":"spectral theorem","course":"Algebra","topK":2}})",
                                  R"({"id":3,"cmd":"search_hybrid","args":{"query":"spectral","course":null,"topK":null,"include":["note"]}})",
                                  R"({"id":4,"cmd":"search_hybrid","args":{"query":"hydrogen"}})",
                                  R"({"id":5,"cmd":"search_hybrid","args":{"query":"x","topK":-1}})",
                                  R"({"id":6,"cmd":"search_hybrid","args":{"query":"x","include":[1]}})",
                                  R"({"id":7,"cmd":"search_hybrid","args":{}})",
                                  R"({"id":8,"cmd":"search_hybrid","args":{"query":"  "}})",
                                  R"({"id":9,"cmd":"search_index_status","args":{}})",
                                  R"({"id":10,"cmd":"delete_search_index","args":{}})",
                                  R"({"id":11,"cmd":"search_hybrid","args":{"query":"spectral"}})",
                                  R"({"id":12,"cmd":"search_index_status","args":{}})",
                                  R"({"id":13,"cmd":"delete_search_index","args":{}})",
                              });
  std::vector<std::string> masked;
  for (auto& l : out) masked.push_back(mask(l));
  const std::vector<std::string> want = {
      R"({"id":2,"ok":[{"source":"slide","course":"Algebra","session_id":"2024-03-07_140509","doc_id":"doc_1","page":1,"timestamp_ms":null,"text":"Spectral theorem","score":S},{"source":"transcript","course":"Algebra","session_id":"2024-03-07_140509","doc_id":null,"page":null,"timestamp_ms":0,"text":"We prove the spectral theorem today.","score":S}]})",
      R"({"id":3,"ok":[{"source":"note","course":"Algebra","session_id":"2024-03-07_140509","doc_id":"doc_1","page":2,"timestamp_ms":61000,"text":"spectral means eigenvalues","score":S}]})",
      R"({"id":4,"ok":[{"source":"transcript","course":"Physics","session_id":"2024-03-08_090000","doc_id":null,"page":null,"timestamp_ms":1200,"text":"spectral lines of hydrogen","score":S}]})",
      R"({"err":"invalid args `topK` for command `search_hybrid`: invalid value: integer `-1`, expected u64","id":5})",
      R"({"err":"invalid args `include` for command `search_hybrid`: invalid type: integer `1`, expected a string","id":6})",
      R"({"err":"invalid args `query` for command `search_hybrid`: command search_hybrid missing required key query","id":7})",
      R"({"id":8,"ok":[]})",
      R"({"id":9,"ok":{"built":true,"schema_version":2,"total_chunks":5,"transcript_chunks":2,"slide_chunks":2,"annotation_chunks":1,"sessions_indexed":2,"last_built_at":"T"}})",
      R"({"id":10,"ok":null})",
      R"({"err":"index not built — open Models… and click Build search index","id":11})",
      R"({"id":12,"ok":{"built":false,"schema_version":0,"total_chunks":0,"transcript_chunks":0,"slide_chunks":0,"annotation_chunks":0,"sessions_indexed":0,"last_built_at":null}})",
      R"({"id":13,"ok":null})",
  };
  EXPECT_EQ(masked, want);
  EXPECT_FALSE(fs::exists(f.index()));
}

}  // namespace
}  // namespace tessaverdin::testing
