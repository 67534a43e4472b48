// .config.json: what reads as which provider, and the exact bytes a set writes.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include "common/error.hpp"
#include "store/config.hpp"
#include "support/fifo_guard.hpp"
#include "support/temp_dir.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;

// Each row is the whole file content and the provider load_config must report. Per the rows, a
// missing file, an unknown value, a wrong case, a repeated key, a byte order mark, text after the
// value, unreadable bytes and very deep nesting all read as whisper. Trailing white space is
// accepted.
TEST(Config, FileContentTable) {
  struct Row {
    std::string content;
    store::Provider expected;
  } rows[] = {
      {R"({"provider":"deepgram","theme":{"x":[1,2]}})", store::Provider::deepgram},
      {"{}", store::Provider::whisper},
      {"[]", store::Provider::whisper},
      {R"(["openai"])", store::Provider::openai},
      {R"(["openai","deepgram"])", store::Provider::whisper},
      {R"({"provider":"OpenAI"})", store::Provider::whisper},
      {R"({"provider":1})", store::Provider::whisper},
      {R"({"provider":"openai","provider":"openai"})", store::Provider::whisper},
      {"{\"provider\":\"openai\"} \r\n\t", store::Provider::openai},
      {"{\"provider\":\"openai\"}x", store::Provider::whisper},
      {"\xEF\xBB\xBF{\"provider\":\"openai\"}", store::Provider::whisper},
      {"{\"provider\":{\"openai\":null}}", store::Provider::openai},
      {std::string(5000, '['), store::Provider::whisper},
      {"\xFF\xFE", store::Provider::whisper},
  };
  // A fresh HOME for each row, so no row sees a file or cache left by another.
  for (const auto& r : rows) {
    TempDir home;
    ScopedHome h(home.path());
    auto path = home / "Tessaverdin" / ".config.json";
    write_text(path, r.content);
    EXPECT_EQ(store::load_config().provider, r.expected) << r.content;
    // Reading must leave the file byte for byte as written, even when its content is rejected.
    EXPECT_EQ(read_text(path), r.content) << "reading must never rewrite the file";
  }
}

TEST(Config, SetWritesOnlyTheProviderKey) {
  TempDir home;
  ScopedHome h(home.path());
  auto path = home / "Tessaverdin" / ".config.json";
  write_text(path, R"({"provider":"deepgram","other":true})");
  store::set_transcription_provider(store::Provider::openai);
  // A set writes the whole file anew: the "other" key is dropped, and the output is indented by
  // two spaces with no final line feed.
  EXPECT_EQ(read_text(path), "{\n  \"provider\": \"openai\"\n}");
}

TEST(Config, SetCreatesMissingDataRoot) {
  TempDir home;
  ScopedHome h(home.path());
  EXPECT_FALSE(std::filesystem::exists(home / "Tessaverdin"));
  EXPECT_EQ(store::load_config().provider, store::Provider::whisper);
  // load_config falls back to whisper without making the data root.
  EXPECT_FALSE(std::filesystem::exists(home / "Tessaverdin")) << "reading creates nothing";
  store::set_transcription_provider(store::Provider::deepgram);
  EXPECT_EQ(read_text(home / "Tessaverdin" / ".config.json"), "{\n  \"provider\": \"deepgram\"\n}");
}

// A plain file where the data root folder belongs makes the folder impossible to create, so the
// error must carry the OS error text.
TEST(Config, SetFailsWithOsTextWhenDataRootIsAFile) {
  TempDir home;
  ScopedHome h(home.path());
  write_text(home / "Tessaverdin", "not a folder");
  try {
    store::set_transcription_provider(store::Provider::openai);
    FAIL();
  } catch (const Error& e) {
    EXPECT_NE(e.text().find("(os error "), std::string::npos) << e.text();
  }
}

// The command layer runs one command at a time: a read that waits for a writer would stall every
// command after it.
TEST(Config, FifoInPlaceOfTheFileReadsAsWhisperAndIsNeverReplaced) {
  TempDir home;
  ScopedHome h(home.path());
  auto path = home / "Tessaverdin" / ".config.json";
  std::filesystem::create_directories(path.parent_path());
  // Opening a FIFO to read waits until a writer opens it, so a hang here would block the test;
  // returns_promptly bounds both calls.
  ASSERT_EQ(::mkfifo(path.c_str(), 0600), 0);

  // Starts at a value other than whisper, so the check below shows that load_config really set it.
  store::Provider read = store::Provider::deepgram;
  ASSERT_TRUE(returns_promptly(path, [&] { read = store::load_config().provider; }));
  EXPECT_EQ(read, store::Provider::whisper);

  std::string error;
  ASSERT_TRUE(returns_promptly(path, [&] {
    try {
      store::set_transcription_provider(store::Provider::openai);
    } catch (const Error& e) {
      error = e.text();
    }
  }));
  // What is wrong, after the file it concerns (the replace alone says "Invalid argument").
  EXPECT_EQ(error, "writing " + path.string() + ": not a regular file");
  // The failed set must not have replaced the FIFO with a regular file.
  EXPECT_TRUE(std::filesystem::is_fifo(path));
}

TEST(DataRoot, IsHomePlusFixedComponent) {
  TempDir home;
  ScopedHome h(home.path());
  EXPECT_EQ(store::data_root(), home.path() / "Tessaverdin");
  // data_root only builds the path; it creates nothing.
  EXPECT_FALSE(std::filesystem::exists(store::data_root()));
}
