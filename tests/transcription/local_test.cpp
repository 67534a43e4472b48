// Local transcription with a scripted engine: the chunk loop (progress sequence, timestamps,
// blank and unreadable segments, a failed chunk, stopping) and the order of the checks before it.
#include <gtest/gtest.h>

#include <cstdlib>
#include <deque>

#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"
#include "transcription/fixtures.hpp"
#include "transcription/local.hpp"

namespace tessaverdin::transcription {
namespace {

using testing::RecordingSink;
using testing::StderrCapture;
using testing::TempDir;
using testing::write_text;

// Describes one call to full. error is what full returns. Each segment entry is a readable segment
// or nullopt for an unreadable one. cancel_during raises the cancel flag inside the call.
struct ChunkScript {
  std::optional<std::string> error;
  std::vector<std::optional<WhisperSegment>> segments;
  bool cancel_during = false;  // set the cancel flag inside the run (as a stop would)
};

// One object shared by reference between the fake engine, model and state. Chunk scripts are
// consumed in order, and what the code under test asked for is recorded in chunk_sizes and loads.
struct Script {
  std::deque<ChunkScript> chunks;
  std::vector<std::size_t> chunk_sizes;
  std::atomic<bool>* cancel_after_first = nullptr;
  std::optional<std::string> load_error;
  std::optional<std::string> state_error;
  int loads = 0;
};

class FakeState final : public WhisperState {
 public:
  explicit FakeState(Script& s) : s_(s) {}
  // Records each chunk's sample count and takes the next scripted chunk, or an empty one once the
  // queue runs out. It then returns that chunk's error, or nullopt for success.
  std::optional<std::string> full(std::span<const float> samples, const std::atomic<bool>& cancel) override {
    s_.chunk_sizes.push_back(samples.size());
    current_ = s_.chunks.empty() ? ChunkScript{} : s_.chunks.front();
    if (!s_.chunks.empty()) s_.chunks.pop_front();
    // Writes through the const reference, so transcribe_local sees cancel set while full is still
    // running.
    if (current_.cancel_during) const_cast<std::atomic<bool>&>(cancel) = true;
    // Raised during the first chunk. It is read after that chunk finishes, so the second chunk
    // never runs.
    if (s_.cancel_after_first && s_.chunk_sizes.size() == 1) *s_.cancel_after_first = true;
    return current_.error;
  }
  int n_segments() override { return static_cast<int>(current_.segments.size()); }
  // at() throws if transcribe_local asks for an index beyond the scripted count.
  std::optional<WhisperSegment> segment(int i) override { return current_.segments.at(static_cast<std::size_t>(i)); }

 private:
  Script& s_;
  ChunkScript current_;
};

class FakeModel final : public WhisperModel {
 public:
  explicit FakeModel(Script& s) : s_(s) {}
  std::unique_ptr<WhisperState> create_state() override {
    if (s_.state_error) throw Error(*s_.state_error);
    return std::make_unique<FakeState>(s_);
  }

 private:
  Script& s_;
};

class FakeEngine final : public WhisperEngine {
 public:
  explicit FakeEngine(Script& s) : s_(s) {}
  std::unique_ptr<WhisperModel> load(const std::filesystem::path&) override {
    // Counted before load_error is checked, so loads records attempts, including failed ones.
    ++s_.loads;
    if (s_.load_error) throw Error(*s_.load_error);
    return std::make_unique<FakeModel>(s_);
  }

 private:
  Script& s_;
};

// t0 and t1 are in ticks. The SegmentTimes test shows one tick is 10 ms.
WhisperSegment seg(std::int64_t t0, std::int64_t t1, std::string text) { return {t0, t1, std::move(text)}; }

class ScopedEnv {
 public:
  // A null value unsets the variable. The destructor puts back the earlier value, or unsets the
  // variable if there was none.
  ScopedEnv(const char* name, const char* value) : name_(name) {
    if (const char* v = std::getenv(name)) old_ = v;
    value ? ::setenv(name, value, 1) : ::unsetenv(name);
  }
  ~ScopedEnv() { old_ ? ::setenv(name_, old_->c_str(), 1) : ::unsetenv(name_); }

 private:
  const char* name_;
  std::optional<std::string> old_;
};

// Each test starts with a fresh home, both variables cleared, a session folder, and a file named
// ggml-base.en.bin. The fake engine never reads that file's contents.
struct Local : ::testing::Test {
  TempDir home;
  testing::ScopedHome scoped{home.path()};
  ScopedEnv no_model{"TESSAVERDIN_WHISPER_MODEL", nullptr};
  ScopedEnv no_accel{"TESSAVERDIN_WHISPER_ACCEL", nullptr};
  std::filesystem::path models = home.path() / "Tessaverdin" / ".models";
  std::filesystem::path session = home.path() / "Tessaverdin" / "c" / "s";
  RecordingSink sink;
  Script script;
  // engine keeps a reference to script, so script is declared first. Later reassignments of script
  // are still seen by engine.
  FakeEngine engine{script};
  std::atomic<bool> cancel{false};

  void SetUp() override {
    std::filesystem::create_directories(session);
    write_text(models / "ggml-base.en.bin", "model");
  }
  void audio(const std::string& bytes) { write_text(session / "audio.wav", bytes); }
  // Parses events.jsonl one line at a time and expects every line to end with a line feed.
  std::vector<Json> lines() {
    std::vector<Json> out;
    std::string all = testing::read_text(session / "events.jsonl");
    std::size_t pos = 0;
    while (pos < all.size()) {
      std::size_t e = all.find('\n', pos);
      out.push_back(Json::parse(all.substr(pos, e - pos)));
      pos = e + 1;
    }
    return out;
  }
  std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> progress() {
    std::vector<std::tuple<std::uint64_t, std::uint64_t, bool>> out;
    for (const auto& p : sink.payloads("whisper-transcribe-progress")) {
      // Each progress payload must carry exactly current_ms, total_ms and done.
      EXPECT_EQ(p.size(), 3u);
      out.emplace_back(p["current_ms"].get<std::uint64_t>(), p["total_ms"].get<std::uint64_t>(), p["done"].get<bool>());
    }
    return out;
  }
  std::string run() {
    try {
      transcribe_local(sink, session, cancel, engine);
    } catch (const Error& e) {
      return e.text();
    }
    return "ok";
  }
};

using P = std::tuple<std::uint64_t, std::uint64_t, bool>;

// 75 s × 16000 = 1,200,000 samples, cut into 480000-sample (30 s) chunks: 480000, 480000, 240000.
// Progress is 0 first, then each chunk's end clamped to the total (30000, 60000, 75000), then
// done. "transcribed 90000 ms" counts three full chunks. The empty middle chunk leaves 2 segments.
TEST_F(Local, SeventyFiveSecondsGiveThreeChunksAndFiveProgressEvents) {
  audio(testing::wav16(1, 16000, testing::tone(75, 16000)));
  script.chunks = {{std::nullopt, {seg(0, 100, " one ")}}, {}, {std::nullopt, {seg(10, 20, "three")}}};
  StderrCapture err;
  EXPECT_EQ(run(), "ok");
  auto log = err.lines();
  EXPECT_EQ(script.chunk_sizes, (std::vector<std::size_t>{480000, 480000, 240000}));
  EXPECT_EQ(progress(), (std::vector<P>{{0, 75000, false},
                                        {30000, 75000, false},
                                        {60000, 75000, false},
                                        {75000, 75000, false},
                                        {75000, 75000, true}}));
  ASSERT_FALSE(log.empty());
  EXPECT_EQ(log.back(), "[whisper] done — transcribed 90000 ms, 2 segments total, 2 non-empty");
  EXPECT_EQ(log.front(), "[whisper] model=" + (models / "ggml-base.en.bin").string() + " accel=Cpu");
  // Mono 16 kHz input keeps its sample count through resampling.
  EXPECT_EQ(log[1], "[whisper] decoded 1200000 samples (75.0s) → resampled to 1200000 samples @ 16000 Hz");
  EXPECT_EQ(sink.payloads("whisper-transcribe-error").size(), 0u);
}

// Timestamp = chunk offset + 10 × tick. The first chunk's -5 and 30 give 0 and 300, and the second
// chunk (offset 30000) turns 150 and 420 into 31500 and 34200. The blank text, the unreadable
// entry (index 2, which gets a log line) and the invalid UTF-8 text are dropped, but all five
// segments are counted.
TEST_F(Local, SegmentTimesAreChunkOffsetPlusTenTimesTheirTicks) {
  audio(testing::wav16(1, 16000, testing::tone(40, 16000)));
  script.chunks = {
      {std::nullopt, {seg(-5, 30, "  hello  "), seg(1, 2, " \t "), std::nullopt, seg(3, 4, "bad\xff")}},
      {std::nullopt, {seg(150, 420, "world")}},
  };
  StderrCapture err;
  EXPECT_EQ(run(), "ok");
  auto l = lines();
  ASSERT_EQ(l.size(), 2u);
  EXPECT_EQ(to_compact(l[0]), R"({"end_ms":300,"source":"whisper","t":"transcript","text":"hello","timestamp_ms":0})");
  EXPECT_EQ(to_compact(l[1]),
            R"({"end_ms":34200,"source":"whisper","t":"transcript","text":"world","timestamp_ms":31500})");
  auto log = err.lines();
  EXPECT_NE(std::find_if(log.begin(), log.end(),
                         [](const std::string& s) { return s.rfind("[whisper] segment 2 ", 0) == 0; }),
            log.end());
  EXPECT_EQ(log.back(), "[whisper] done — transcribed 60000 ms, 5 segments total, 2 non-empty");
}

// The failed first chunk is logged with its offset and sends no progress. The offset still moves
// on, so the second chunk's segment lands at 30000.
TEST_F(Local, AFailedChunkIsLoggedSkippedAndStillAdvancesTheOffset) {
  audio(testing::wav16(1, 16000, testing::tone(50, 16000)));
  script.chunks = {{"whisper_full returned -6", {}}, {std::nullopt, {seg(0, 10, "after")}}};
  StderrCapture err;
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(progress(), (std::vector<P>{{0, 50000, false}, {50000, 50000, false}, {50000, 50000, true}}));
  auto l = lines();
  ASSERT_EQ(l.size(), 1u);
  EXPECT_EQ(l[0]["timestamp_ms"], 30000);
  auto log = err.lines();
  EXPECT_NE(std::find(log.begin(), log.end(), "[whisper] full() failed at offset 0ms: whisper_full returned -6"),
            log.end());
}

// The stop is seen between chunks: the job returns success, sends no done event, and logs the
// offset reached.
TEST_F(Local, StoppingBeforeTheSecondChunkEndsWithSuccessAndNoFurtherEvent) {
  audio(testing::wav16(1, 16000, testing::tone(45, 16000)));
  script.chunks = {{std::nullopt, {seg(0, 10, "first")}}, {std::nullopt, {seg(0, 10, "never")}}};
  script.cancel_after_first = &cancel;
  StderrCapture err;
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(script.chunk_sizes.size(), 1u);
  EXPECT_EQ(progress(), (std::vector<P>{{0, 45000, false}, {30000, 45000, false}}));
  EXPECT_EQ(lines().size(), 1u);
  auto log = err.lines();
  EXPECT_EQ(log.back(), "[whisper] stop requested mid-chunk at 30000ms");
}

// full reports an error, but cancel was raised during the call. That is treated as a stop, so
// there is no "full() failed" line.
TEST_F(Local, AStopThatAbortsTheRunningChunkIsAStopNotAFailure) {
  audio(testing::wav16(1, 16000, testing::tone(45, 16000)));
  script.chunks = {{"aborted", {}, true}};
  StderrCapture err;
  EXPECT_EQ(run(), "ok");
  EXPECT_EQ(progress(), (std::vector<P>{{0, 45000, false}}));
  auto log = err.lines();
  EXPECT_EQ(log.back(), "[whisper] stop requested mid-chunk at 0ms");
  for (const auto& l : log) EXPECT_EQ(l.find("full() failed"), std::string::npos);
}

// Stereo 48 kHz for 2 s is 96000 frames, which resample to 32000 samples at 16 kHz. The done
// progress event goes out before the no-text error is thrown.
TEST_F(Local, OnlyBlankSegmentsStillSendTheDoneEventThenFail) {
  audio(testing::wav16(2, 48000, testing::tone(2, 48000, 2)));
  script.chunks = {{std::nullopt, {seg(0, 1, " "), seg(1, 2, "")}}};
  StderrCapture err;
  EXPECT_EQ(run(),
            "Whisper finished but produced no usable text. The audio was either silent, non-speech, or in a language "
            "this model doesn't recognize (2 raw segments scanned, all empty or whitespace). Try a model with "
            "broader language coverage, or verify the recording actually contains speech by playing audio.wav in "
            "your system audio player.");
  EXPECT_EQ(progress(), (std::vector<P>{{0, 2000, false}, {2000, 2000, false}, {2000, 2000, true}}));
  auto log = err.lines();
  EXPECT_EQ(log[1], "[whisper] decoded 96000 samples (2.0s) → resampled to 32000 samples @ 16000 Hz");
  EXPECT_EQ(script.chunk_sizes, (std::vector<std::size_t>{32000}));
}

TEST_F(Local, AccelVariableChangesOnlyTheDiagnosticLine) {
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  script.chunks = {{std::nullopt, {seg(0, 1, "x")}}};
  // Only exact lowercase names are recognised. "CUDA" and " cuda" both fall back to Cpu.
  for (auto [value, name] : {std::pair{"cuda", "Cuda"}, {"directml", "DirectMl"}, {"CUDA", "Cpu"}, {" cuda", "Cpu"}}) {
    ScopedEnv accel("TESSAVERDIN_WHISPER_ACCEL", value);
    script.chunks = {{std::nullopt, {seg(0, 1, "x")}}};
    StderrCapture err;
    EXPECT_EQ(run(), "ok");
    EXPECT_EQ(err.lines().front(), "[whisper] model=" + (models / "ggml-base.en.bin").string() + " accel=" + name);
  }
}

// Builds a WAV header with no samples and patches in the given channel count and rate. A JUNK
// chunk of pad_to zero bytes goes before "data", so 2000 lifts the file past the 1024-byte
// minimum.
std::string header_with(std::uint16_t channels, std::uint32_t rate, std::size_t pad_to) {
  std::string w = testing::wav16(1, 16000, {});
  // channels at offset 22, rate at 24
  w[22] = static_cast<char>(channels & 0xff);
  w[23] = static_cast<char>(channels >> 8);
  for (int i = 0; i < 4; ++i) w[24 + i] = static_cast<char>((rate >> (8 * i)) & 0xff);
  // Pad with an unknown chunk before "data" so the file is big enough to pass the size check.
  std::string pad = "JUNK";
  testing::put_le(pad, pad_to, 4);
  pad += std::string(pad_to, '\0');
  return w.substr(0, 36) + pad + w.substr(36);
}

// The order of checks is: model, audio present, model load, size (at least 1024 bytes, and a
// folder counts as 0), open (rate 0 fails here), decode (zero channels fails here), zero samples,
// state creation. Each row sets up only the fault that must win.
TEST_F(Local, ChecksRunInTheirFixedOrder) {
  struct Row {
    const char* name;
    std::function<void(Local&)> setup;
    std::string expect;
  };
  const std::string dir = models.string();
  std::vector<Row> rows = {
      {"no model beats no audio", [](Local& t) { std::filesystem::remove(t.models / "ggml-base.en.bin"); },
       "no Whisper model found. Drop a ggml-base.en.bin (or similar) into " + dir},
      {"no audio", [](Local&) {}, "audio.wav not found in session — record something first"},
      {"the model loads before the audio size is looked at",
       [](Local& t) {
         t.audio("tiny");
         t.script.load_error = "bad magic";
       },
       "loading whisper model"},
      {"1023 bytes is too small", [](Local& t) { t.audio(std::string(1023, 'x')); },
       "audio.wav is too small (1023 bytes) to contain any audio. Recording likely didn't capture any samples — "
       "check that your microphone is enabled and the default input device is correct in Windows Sound settings."},
      {"1024 bytes passes the size check", [](Local& t) { t.audio(std::string(1024, 'x')); }, "opening audio.wav"},
      {"a folder named audio.wav counts as size 0",
       [](Local& t) { std::filesystem::create_directories(t.session / "audio.wav"); },
       "audio.wav is too small (0 bytes) to contain any audio. Recording likely didn't capture any samples — "
       "check that your microphone is enabled and the default input device is correct in Windows Sound settings."},
      {"zero channels", [](Local& t) { t.audio(header_with(0, 16000, 2000)); }, "decoding wav"},
      {"sample rate 0 is refused", [](Local& t) { t.audio(header_with(1, 0, 2000)); }, "opening audio.wav"},
      {"header only", [](Local& t) { t.audio(header_with(1, 16000, 2000)); },
       "audio.wav decoded to zero samples — the file header is present but contains no PCM data. The recorder "
       "failed to write samples; check the system Sound input."},
      {"state creation",
       [](Local& t) {
         t.audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
         t.script.state_error = "no memory";
       },
       "creating whisper state"},
  };
  for (auto& r : rows) {
    // Every row starts from an empty session, a fresh model file and a new Script, so no fault
    // carries over to the next row.
    std::filesystem::remove_all(session);
    std::filesystem::create_directories(session);
    write_text(models / "ggml-base.en.bin", "model");
    script = Script{};
    r.setup(*this);
    StderrCapture err;
    EXPECT_EQ(run(), r.expect) << r.name;
  }
}

// The non-UTF-8 model path is refused after the "model=" diagnostic line is printed and before any
// load is tried.
TEST_F(Local, ANonUtf8ModelPathIsRefusedAfterTheDiagnosticLine) {
  // A home folder whose name is not UTF-8 puts the models folder on such a path.
  auto odd_home = home.path() / "h\xff";
  testing::ScopedHome odd(odd_home);
  write_text(odd_home / "Tessaverdin" / ".models" / "ggml-base.en.bin", "m");
  audio(testing::wav16(1, 16000, testing::tone(1, 16000)));
  StderrCapture err;
  EXPECT_EQ(run(), "non-UTF8 model path");
  EXPECT_EQ(script.loads, 0);
  EXPECT_EQ(err.lines().front().rfind("[whisper] model=", 0), 0u);
}

}  // namespace
}  // namespace tessaverdin::transcription
