// The session folder's layout: the names its writers give files and the rule that keeps a
// document from taking one of them must agree, or an imported file could take the name of a take
// the recorder archives next, or of a sidecar, and be replaced or misread.
#include "store/session_layout.hpp"

#include <gtest/gtest.h>

#include <filesystem>
#include <string>

#include "store/events.hpp"
#include "store/sidecar.hpp"

using namespace tessaverdin::store;

TEST(SessionLayout, EveryNameAWriterGivesIsReservedForTheSession) {
  const std::string sidecar = sidecar_text_path(std::filesystem::path("/s") / "Slides.pdf").filename().string();
  const std::string log = events_path("/s").filename().string();
  for (std::string name : {std::string(kSessionFileName), log, std::string(kAudioFileName),
                           std::string(kAudioImportTempName), std::string(kExportJsonName),
                           std::string(kExportMarkdownName), sidecar, archived_take_name("20240131_235959", 1),
                           archived_take_name("20240131_235959", 2), archived_take_name("20240131_235959", 10000)}) {
    EXPECT_TRUE(is_reserved_session_name(name)) << name;
  }
}

TEST(SessionLayout, ArchivedTakesCountOnFromTwoBeforeTheExtension) {
  struct Case {
    unsigned n;
    const char* name;
  };
  for (const Case& c : {Case{1, "audio_20240131_235959.wav"}, Case{2, "audio_20240131_235959_2.wav"},
                        Case{12, "audio_20240131_235959_12.wav"}}) {
    EXPECT_EQ(archived_take_name("20240131_235959", c.n), c.name);
    EXPECT_TRUE(is_archived_take_name(c.name)) << c.name;
  }
  for (const char* other : {"audio_20240131_235959_.wav", "audio_2024013_1235959.wav", "audio_20240131-235959.wav",
                            "audio_20240131_235959.WAV", "audio.wav"}) {
    EXPECT_FALSE(is_archived_take_name(other)) << other;
  }
}
