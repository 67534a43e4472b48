// What the headless driver has loaded while it answers what the first screen asks: none of the
// libraries that only a later action needs (decoding, PDF text, HTTP, digests, audio input).
// Each comes with the first command that uses it.
#include <algorithm>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "support/invoke_session.hpp"
#include "support/pdf_fixture.hpp"
#include "support/temp_dir.hpp"
#include "transcription/fixtures.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;

namespace {

// The libraries of `kHeavy` that process `pid` has mapped.
const std::vector<std::string> kHeavy = {"libavformat.so",  "libavcodec.so", "libswresample.so",
                                         "libpoppler",      "libcurl.so",    "libcrypto.so",
                                         "libportaudio.so", "libjack.so",    "libasound.so"};

std::vector<std::string> heavy_mapped(pid_t pid) {
  std::vector<std::string> found;
  std::ifstream maps("/proc/" + std::to_string(pid) + "/maps");
  std::string all((std::istreambuf_iterator<char>(maps)), std::istreambuf_iterator<char>());
  for (const auto& lib : kHeavy) {
    if (all.find("/" + lib) != std::string::npos) found.push_back(lib);
  }
  return found;
}

bool has(const std::vector<std::string>& v, const std::string& x) {
  return std::find(v.begin(), v.end(), x) != v.end();
}

TEST(StartUp, EachHeavyLibraryIsLoadedOnlyByTheFirstCommandThatNeedsIt) {
  TempDir home;
  write_text(home / "lecture.wav", wav16(1, 16000, tone(1, 16000)));
  write_text(home / "Week 1.pdf", make_pdf({{"Fourier series"}}));
  InvokeSession driver({"HOME=" + home.path().string()}, home / "stderr.txt");

  // The first screen's questions, and a session made without documents.
  for (const char* cmd : {"root_dir", "list_courses", "recording_state", "current_session", "transcription_state",
                          "get_transcription_settings", "search_index_status", "list_whisper_models"}) {
    ASSERT_TRUE(driver.call(cmd).contains("ok")) << cmd;
  }
  ASSERT_TRUE(driver.call("create_session", {{"course", "Signals"}, {"documentPaths", Json::array()}}).contains("ok"));
  EXPECT_EQ(heavy_mapped(driver.pid()), std::vector<std::string>{});

  // A deck's text: the PDF library, and still no decoding.
  ASSERT_TRUE(driver.call("add_documents", {{"documentPaths", {(home / "Week 1.pdf").string()}}}).contains("ok"));
  auto after_pdf = heavy_mapped(driver.pid());
  EXPECT_TRUE(has(after_pdf, "libpoppler")) << ::testing::PrintToString(after_pdf);
  EXPECT_FALSE(has(after_pdf, "libavformat.so")) << ::testing::PrintToString(after_pdf);

  // An import: the decoding library.
  Json imported = driver.call("import_audio", {{"sourcePath", (home / "lecture.wav").string()}});
  ASSERT_TRUE(imported.contains("ok")) << to_compact(imported);
  EXPECT_TRUE(has(heavy_mapped(driver.pid()), "libavformat.so"));
}

}  // namespace
