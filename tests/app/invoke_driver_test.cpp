// The headless driver end to end: real dispatcher, real threads, real files.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <filesystem>
#include <stdexcept>

#include "common/json.hpp"
#include "support/child_process.hpp"
#include "support/invoke_driver.hpp"
#include "support/temp_dir.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;

namespace {

// True when a user that is neither owner nor group may pass through every folder down to `p`.
bool others_may_enter(const std::filesystem::path& p) {
  for (std::filesystem::path at = p;; at = at.parent_path()) {
    struct stat st {};
    if (::stat(at.c_str(), &st) != 0 || (st.st_mode & S_IXOTH) == 0) return false;
    if (at == at.root_path()) return true;
  }
}

// The driver copied into a folder another user may enter: the build tree may sit inside a private
// folder (root's home is 0700), which a test that runs the driver as another user cannot reach.
class DriverCopy {
 public:
  DriverCopy() : dir_(shared_base()) {
    std::filesystem::permissions(dir_.path(), std::filesystem::perms(0755));
    std::filesystem::copy_file(kInvokeDriver, path());
    std::filesystem::permissions(path(), std::filesystem::perms(0755));
  }
  std::filesystem::path path() const { return dir_ / "tessaverdin-invoke"; }
  bool reachable() const { return others_may_enter(dir_.path()); }

 private:
  static std::filesystem::path shared_base() {
    std::filesystem::path base = std::filesystem::temp_directory_path();
    return others_may_enter(base) ? base : "/tmp";
  }
  TempDir dir_;
};
}  // namespace

TEST(InvokeDriver, ConfigCommandsEndToEnd) {
  TempDir home;
  std::string input = R"({"id":1,"cmd":"get_transcription_settings"})"
                      "\n"
                      R"({"id":2,"cmd":"set_transcription_provider","args":{"provider":"deepgram"}})"
                      "\n"
                      R"({"id":3,"cmd":"get_transcription_settings","args":[]})"
                      "\n"
                      R"({"id":"r","cmd":"root_dir"})"
                      "\n"
                      R"({"id":5,"cmd":"set_transcription_provider","args":{"provider":"Deepgram"}})"
                      "\n"
                      R"({"id":6,"cmd":"root_dir "})"
                      "\n";
  auto r = run_child({kInvokeDriver}, {.input = input, .env = {{"HOME", home.path().string()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 6u) << r.out;
  // Unknown names are answered on arrival, so that line may come first; the others keep their
  // arrival order on the command thread.
  auto unknown = std::find(lines.begin(), lines.end(), R"({"err":"Command root_dir  not found","id":6})");
  ASSERT_NE(unknown, lines.end()) << r.out;
  lines.erase(unknown);
  EXPECT_EQ(lines[0], R"({"id":1,"ok":{"provider":"whisper"}})");
  EXPECT_EQ(lines[1], R"({"id":2,"ok":null})");
  EXPECT_EQ(lines[2], R"({"id":3,"ok":{"provider":"deepgram"}})");
  EXPECT_EQ(lines[3], R"({"id":"r","ok":")" + home.path().string() + R"(/Tessaverdin"})");
  EXPECT_EQ(
      lines[4],
      R"({"err":"invalid args `provider` for command `set_transcription_provider`: unknown variant `Deepgram`, expected one of `whisper`, `openai`, `deepgram`","id":5})");
  EXPECT_EQ(read_text(home / "Tessaverdin" / ".config.json"), "{\n  \"provider\": \"deepgram\"\n}");
}

TEST(InvokeDriver, HostileInputNeverCrashesIt) {
  TempDir home;
  std::string input = std::string(200000, '[') + "\n" + "\xFF\xFE garbage\n" +
                      R"({"id":1,"cmd":"set_transcription_provider","args":{"provider":)" + std::string(300, '[') +
                      "}}\n" +
                      R"({"id":2,"cmd":"set_transcription_provider","args":{"provider":1e999999}})"
                      "\n" +
                      R"({"id":3,"cmd":"root_dir"})"
                      "\n";
  auto r = run_child({kInvokeDriver}, {.input = input, .env = {{"HOME", home.path().string()}}});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_NE(r.out.find(R"("id":3,"ok":)"), std::string::npos) << r.out;
}

TEST(InvokeDriver, NoHomeFolderGivesTheNoHomeText) {
  if (::geteuid() != 0) GTEST_SKIP() << "needs root to switch to a user without a passwd entry";
  DriverCopy driver;
  ASSERT_TRUE(driver.reachable()) << "no folder another user may enter for " << driver.path();
  // A uid with no passwd entry and no $HOME: there is no home folder.
  auto r = run_child({driver.path().string()},
                     {.input = R"({"id":1,"cmd":"root_dir"})"
                               "\n"
                               R"({"id":2,"cmd":"get_transcription_settings"})"
                               "\n"
                               R"({"id":3,"cmd":"set_transcription_provider","args":{"provider":"openai"}})"
                               "\n",
                      .env = {{"HOME", std::nullopt}},
                      .uid = 54321});
  ASSERT_EQ(r.exit_code, 0) << r.err;
  auto lines = split_lines(r.out);
  ASSERT_EQ(lines.size(), 3u) << r.out;
  EXPECT_EQ(lines[0], R"({"err":"no home directory","id":1})");
  EXPECT_EQ(lines[1], R"({"id":2,"ok":{"provider":"whisper"}})");
  EXPECT_EQ(lines[2], R"({"err":"no home directory","id":3})");
}
