// whisper.cpp for real, with a generated model: two chunks with the exact progress sequence and
// transcript lines, a prompt stop through the abort callback, and corrupt or hostile model files
// refused as a clean load failure instead of taking the process down.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <cstdlib>
#include <cstring>

#include "support/ggml_model_gen.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "transcription/fixtures.hpp"
#include "transcription/local.hpp"

namespace tessaverdin::transcription {
namespace {

using testing::GgmlModelSpec;
using testing::RecordingSink;
using testing::StderrCapture;
using testing::TempDir;

// Set during static initialisation, so the variable is in the environment before any test makes or
// loads an engine.
const bool kNoBacktrace = [] {
  ::setenv("GGML_NO_BACKTRACE", "1", 1);
  return true;
}();

constexpr std::int32_t kWord = 1000;  // the token the generated decoder always picks

// The generated decoder favours kWord, so transcript texts begin with that token's text.
GgmlModelSpec small_model() {
  GgmlModelSpec s;
  s.favoured_token = kWord;
  return s;
}

// Members initialise in declaration order: home exists before ScopedHome points at it and before
// models and session are built from its path; the engine is made last, with two threads.
struct RealWhisper : ::testing::Test {
  TempDir home;
  testing::ScopedHome scoped{home.path()};
  std::filesystem::path models = home.path() / "Tessaverdin" / ".models";
  std::filesystem::path session = home.path() / "Tessaverdin" / "c" / "s";
  RecordingSink sink;
  std::atomic<bool> cancel{false};
  // Two threads: ggml's spinning workers crawl when the machine is shared with other tests.
  std::unique_ptr<WhisperEngine> engine = make_whisper_cpp_engine(2);

  // Each test starts with TESSAVERDIN_WHISPER_MODEL unset and a freshly generated model written as
  // ggml-base.en.bin in models.
  void SetUp() override {
    ::unsetenv("TESSAVERDIN_WHISPER_MODEL");
    std::filesystem::create_directories(models);
    std::filesystem::create_directories(session);
    testing::write_ggml_model(models / "ggml-base.en.bin", small_model());
  }
  // Lists current_ms, total_ms and done of each progress event in the order the sink recorded
  // them.
  std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> progress() {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> out;
    for (const auto& p : sink.payloads("whisper-transcribe-progress")) {
      out.emplace_back(p["current_ms"].get<std::uint64_t>(), p["total_ms"].get<std::uint64_t>(), p["done"].get<bool>());
    }
    return out;
  }
};

using P = std::tuple<std::uint64_t, std::uint64_t, bool>;

// 35 s of stereo tone at 48 kHz is 1680000 frames and 560000 samples at 16 kHz; progress must run
// 0, 30000, 35000, then 35000 again with done set, all out of 35000 ms.
TEST_F(RealWhisper, TwoChunksGiveTheExactProgressSequenceAndTranscriptLines) {
  testing::write_text(session / "audio.wav", testing::wav16(2, 48000, testing::tone(35, 48000, 2)));
  StderrCapture err;
  transcribe_local(sink, session, cancel, *engine);
  auto log = err.lines();
  EXPECT_EQ(progress(),
            (std::vector<P>{{0, 35000, false}, {30000, 35000, false}, {35000, 35000, false}, {35000, 35000, true}}));
  ASSERT_GE(log.size(), 3u);
  EXPECT_EQ(log[1], "[whisper] decoded 1680000 samples (35.0s) → resampled to 560000 samples @ 16000 Hz");
  // rfind at position 0 only matches at the start, so this is a prefix test.
  EXPECT_EQ(log.back().rfind("[whisper] done — transcribed 60000 ms, ", 0), 0u) << log.back();
  std::string all = testing::read_text(session / "events.jsonl");
  ASSERT_FALSE(all.empty());
  std::size_t pos = 0;
  bool second_chunk = false;
  // Each transcript line must begin with the token's text minus its first character.
  const std::string word = testing::ggml_token_text(kWord).substr(1);
  // events.jsonl holds one JSON object per line; every line must be a whisper transcript whose
  // span runs forwards.
  while (pos < all.size()) {
    std::size_t e = all.find('\n', pos);
    Json l = Json::parse(all.substr(pos, e - pos));
    pos = e + 1;
    EXPECT_EQ(l["t"], "transcript");
    EXPECT_EQ(l["source"], "whisper");
    std::string text = l["text"];
    EXPECT_EQ(text.substr(0, word.size()), word) << text;
    EXPECT_LE(l["timestamp_ms"].get<std::uint64_t>(), l["end_ms"].get<std::uint64_t>());
    // A line starting at 30000 ms or later shows the second chunk produced text.
    if (l["timestamp_ms"].get<std::uint64_t>() >= 30000) second_chunk = true;
  }
  EXPECT_TRUE(second_chunk);
  EXPECT_TRUE(sink.payloads("whisper-transcribe-error").empty());
}

TEST_F(RealWhisper, AStopDuringTheFirstChunkAbortsWhisperPromptly) {
  testing::write_text(session / "audio.wav", testing::wav16(1, 16000, testing::tone(95, 16000)));
  // Cancel is set on the first progress event, current_ms 0, so the stop lands inside the first
  // chunk of the 95 s file; no further progress may follow and the last log line names the stop.
  sink.on_emit = [&](const std::string& name, const Json& p) {
    if (name == "whisper-transcribe-progress" && p["current_ms"] == 0) cancel = true;
  };
  StderrCapture err;
  transcribe_local(sink, session, cancel, *engine);
  EXPECT_EQ(progress(), (std::vector<P>{{0, 95000, false}}));
  EXPECT_EQ(err.lines().back(), "[whisper] stop requested mid-chunk at 0ms");
}

// Offsets into a generated file, so that single fields can be spoiled.
struct Layout {
  std::size_t vocab_count = 0;       // offset of the vocabulary count
  std::vector<std::size_t> tensors;  // offset of each tensor record
  std::vector<std::size_t> data;     // offset of each tensor's data
};

// Both helpers move four bytes in host byte order through memcpy or replace, so offsets need no
// alignment.
std::int32_t rd(const std::string& b, std::size_t off) {
  std::int32_t v;
  std::memcpy(&v, b.data() + off, 4);
  return v;
}
void wr(std::string& b, std::size_t off, std::int32_t v) { b.replace(off, 4, reinterpret_cast<const char*>(&v), 4); }
// A spoiling of a model file: `v` written over the four bytes at `off`.
std::function<std::string(std::string)> written(std::size_t off, std::int32_t v) {
  // Takes the file by value and returns the spoiled copy, leaving the original bytes untouched.
  return [off, v](std::string b) {
    wr(b, off, v);
    return b;
  };
}

// Skips a 48-byte header, reads n_mel and n_fft and skips that many 4-byte values, then the
// vocabulary count and each entry as a 4-byte length plus bytes. A tensor record is dims, name
// length and type, then the sizes and the name; its data takes 2 bytes per element for type 1,
// else 4.
Layout layout_of(const std::string& b) {
  Layout l;
  std::size_t pos = 48;
  const std::int32_t n_mel = rd(b, pos), n_fft = rd(b, pos + 4);
  pos += 8 + static_cast<std::size_t>(n_mel) * n_fft * 4;
  l.vocab_count = pos;
  const std::int32_t words = rd(b, pos);
  pos += 4;
  for (std::int32_t i = 0; i < words; ++i) pos += 4 + static_cast<std::size_t>(rd(b, pos));
  // Stops once fewer than 12 bytes remain for another record header.
  while (pos + 12 <= b.size()) {
    l.tensors.push_back(pos);
    const std::int32_t dims = rd(b, pos), len = rd(b, pos + 4), type = rd(b, pos + 8);
    std::size_t n = 1;
    for (std::int32_t d = 0; d < dims; ++d) n *= static_cast<std::size_t>(rd(b, pos + 12 + 4 * d));
    pos += 12 + 4 * dims + static_cast<std::size_t>(len);
    l.data.push_back(pos);
    pos += n * (type == 1 ? 2 : 4);
  }
  return l;
}

// Every row spoils the good bytes one way and writes them over the model; each load must throw
// Error rather than succeed.
TEST_F(RealWhisper, CorruptOrHostileModelFilesAreACleanLoadFailure) {
  const auto good_path = models / "ggml-base.en.bin";
  const std::string good = testing::read_text(good_path);
  const Layout l = layout_of(good);
  // Rows index data[5] and tensors[3], so the file needs more tensors than that.
  ASSERT_GT(l.tensors.size(), 10u);
  struct Row {
    const char* name;
    std::function<std::string(std::string)> spoil;
  };
  std::vector<Row> rows = {
      {"empty file", [](std::string) { return std::string(); }},
      {"bad magic",
       [](std::string b) {
         b[0] = 'x';
         return b;
       }},
      {"truncated in the header", [](std::string b) { return b.substr(0, 30); }},
      {"truncated in the vocabulary", [&](std::string b) { return b.substr(0, l.vocab_count + 5000); }},
      {"truncated inside a tensor", [&](std::string b) { return b.substr(0, l.data[5] + 10); }},
      {"last tensor one byte short", [](std::string b) { return b.substr(0, b.size() - 1); }},
      {"heads that do not divide the state", written(16, 3)},
      {"more heads than state", written(32, 128)},
      {"negative state", written(12, -64)},
      {"vocabulary too small", written(4, 50000)},
      {"f32 weights", written(44, 0)},
      {"unknown weight type", written(44, 77)},
      {"huge vocabulary count", written(l.vocab_count, 0x7fffffff)},
      {"five dimensions", written(l.tensors[3], 5)},
      {"tensor type out of range", written(l.tensors[3] + 8, 99)},
      {"tensor of a deprecated type", written(l.tensors[3] + 8, 4)},
      {"wrong shape", written(l.tensors[3] + 12, rd(good, l.tensors[3] + 12) + 1)},
      {"unknown tensor name",
       [&](std::string b) {
         // The byte before a tensor's data is the last byte of its name.
         b[l.data[2] - 1] = '#';
         return b;
       }},
      {"a tensor missing", [&](std::string b) { return b.substr(0, l.tensors.back()); }},
      {"a tensor twice", [&](std::string b) { return b + b.substr(l.tensors.back()); }},
  };
  // Each row starts from the unspoiled bytes, so spoilings never add up.
  for (const auto& r : rows) {
    testing::write_text(good_path, r.spoil(good));
    try {
      engine->load(good_path);
      ADD_FAILURE() << r.name << ": loaded";
    } catch (const Error& e) {
      SUCCEED() << r.name << ": " << e.text();
    }
  }
  // Not a regular file: a FIFO must not block the load, a folder must not be read.
  std::filesystem::remove(good_path);
  ASSERT_EQ(::mkfifo(good_path.c_str(), 0600), 0);
  EXPECT_THROW(engine->load(good_path), Error);
  std::filesystem::remove(good_path);
  std::filesystem::create_directories(good_path);
  EXPECT_THROW(engine->load(good_path), Error);

  // Through the transcriber the failure is the context phrase alone.
  std::filesystem::remove_all(good_path);
  // Half the model through transcribe_local: the Error carries the context text with the load
  // error as cause, and the sink sees no event at all.
  testing::write_text(good_path, good.substr(0, good.size() / 2));
  testing::write_text(session / "audio.wav", testing::wav16(1, 16000, testing::tone(1, 16000)));
  StderrCapture err;
  try {
    transcribe_local(sink, session, cancel, *engine);
    FAIL();
  } catch (const Error& e) {
    EXPECT_EQ(e.text(), "loading whisper model");
    ASSERT_NE(e.cause(), nullptr);
  }
  EXPECT_TRUE(sink.events().empty());
}

// The unspoiled generated model loads, so the failures above come from the spoilings; a variant
// with 51866 tokens and 128 mels loads as well.
TEST_F(RealWhisper, TheGeneratedModelPassesTheFileCheckUnchanged) {
  EXPECT_NO_THROW(engine->load(models / "ggml-base.en.bin"));
  GgmlModelSpec v3 = small_model();
  v3.n_vocab = 51866;
  v3.n_mels = 128;
  testing::write_ggml_model(models / "other.bin", v3);
  EXPECT_NO_THROW(engine->load(models / "other.bin"));
}

}  // namespace
}  // namespace tessaverdin::transcription
