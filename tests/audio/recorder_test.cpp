// Recorder behaviour with the fake input: life-cycle and event lines, the elapsed-time rule,
// conversions as they land in the file, append or new take, failures and their texts,
// durability.
#include <sched.h>
#include <signal.h>
#include <sys/mount.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cmath>
#include <csignal>
#include <cstring>
#include <functional>
#include <future>
#include <iostream>
#include <limits>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gmock/gmock.h>

#include "audio/archive.hpp"
#include "audio/import.hpp"
#include "recorder_support.hpp"
#include "support/child_process.hpp"
#include "support/error_of.hpp"
#include "support/scoped_file_size_limit.hpp"
#include "support/wait.hpp"

namespace tessaverdin::audio::testing {
namespace {

using tessaverdin::testing::wait_until;
using namespace std::chrono_literals;
using platform::SampleFormat;
using tessaverdin::testing::error_of;
using tessaverdin::testing::in_forked_child;
using tessaverdin::testing::read_text;
using tessaverdin::testing::ScopedFileSizeLimit;
using tessaverdin::testing::write_text;

// Compares the five reported fields; stopped_saving is checked separately where it matters.
void expect_state(const RecordingState& s, bool rec, bool paused, std::uint64_t ms, std::uint32_t rate,
                  std::uint16_t ch) {
  EXPECT_EQ(s.is_recording, rec);
  EXPECT_EQ(s.is_paused, paused);
  EXPECT_EQ(s.elapsed_ms, ms);
  EXPECT_EQ(s.sample_rate, rate);
  EXPECT_EQ(s.channels, ch);
}

std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// Samples start at 1000 + i, so an appended file's first sample stays tell-apart from push_i16's
// counter, which starts at 0. 9600 samples make 100 ms.
std::string stereo_48k_file(std::size_t samples) {
  std::vector<std::int16_t> s(samples);
  for (std::size_t i = 0; i < samples; ++i) s[i] = static_cast<std::int16_t>(1000 + i);
  return encode_wav({2, 48000, 16, WavSampleFormat::Int}, s);
}

// Only names that begin with "audio_" count, which leaves audio.wav itself out. Sorting makes the
// order fixed.
std::vector<std::string> archives(const std::filesystem::path& dir) {
  std::vector<std::string> out;
  for (const auto& e : std::filesystem::directory_iterator(dir)) {
    std::string n = e.path().filename().string();
    if (n.rfind("audio_", 0) == 0) out.push_back(n);
  }
  std::sort(out.begin(), out.end());
  return out;
}

// 96000 samples over 2 channels is 48000 frames, or 1000 ms. 95999 samples truncate to 47999
// frames, which gives 999.979 and then 999. Zero channels and zero rate count as 1, and the
// maximum saturates instead of wrapping.
TEST(ElapsedMs, TruncatesFramesAndSaturates) {
  EXPECT_EQ(elapsed_ms_of(96000, 2, 48000), 1000u);
  EXPECT_EQ(elapsed_ms_of(95999, 2, 48000), 999u);
  EXPECT_EQ(elapsed_ms_of(44100, 1, 44100), 1000u);
  EXPECT_EQ(elapsed_ms_of(5, 0, 0), 5000u);  // channels and rate taken as 1
  EXPECT_EQ(elapsed_ms_of(std::numeric_limits<std::uint64_t>::max(), 1, 1), std::numeric_limits<std::uint64_t>::max());
}

TEST_F(RecorderTest, LifeCycleWritesExactLinesAndFreezesTimeWhilePaused) {
  expect_state(recording_state(state_.recorder), false, false, 0, 0, 0);
  // There is no audio.wav yet, so even with fresh false this is a new take at 0 ms.
  expect_state(start_recording(state_.session, state_.recorder, false), true, false, 0, 48000, 2);
  ASSERT_TRUE(fake_->wait_started(2s));
  // 9600 samples ÷ 96 per ms = 100 ms.
  push_i16(9600);  // 100 ms
  EXPECT_EQ(current_time_ms(state_.recorder), 100u);
  expect_state(pause_recording(state_.session, state_.recorder), true, true, 100, 48000, 2);
  // The counter value before the dropped block is kept so the sample right after the resume can be
  // predicted.
  const std::int32_t paused_from = next_;
  push_i16(4800);  // dropped
  EXPECT_EQ(current_time_ms(state_.recorder), 100u);
  expect_state(recording_state(state_.recorder), true, true, 100, 48000, 2);
  expect_state(resume_recording(state_.session, state_.recorder), true, false, 100, 48000, 2);
  // 4800 samples add 50 ms, so the stop reports 150.
  push_i16(4800);
  expect_state(stop_recording(state_.session, state_.recorder), false, false, 150, 48000, 2);
  expect_state(recording_state(state_.recorder), false, false, 150, 48000, 2);
  EXPECT_EQ(current_time_ms(state_.recorder), 150u);

  EXPECT_EQ(event_lines(session_),
            (std::vector<std::string>{
                R"({"channels":2,"sample_format":"I16","sample_rate":48000,"t":"recording_start","timestamp_ms":0})",
                R"({"t":"recording_pause","timestamp_ms":100})", R"({"t":"recording_resume","timestamp_ms":100})",
                R"({"t":"recording_stop","timestamp_ms":150})"}));

  const std::string bytes = read_text(wav());
  // 9600 + 4800 recorded samples make 14400 of 2 bytes each, after the 44-byte header.
  EXPECT_EQ(bytes.size(), 44u + 14400u * 2);
  EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
  auto s = wav_samples(wav());
  ASSERT_EQ(s.size(), 14400u);
  EXPECT_EQ(s[9599], static_cast<std::int16_t>(9599));
  // The dropped block used up 4800 counter values, so the first sample after the resume is
  // paused_from + 4800.
  EXPECT_EQ(s[9600], static_cast<std::int16_t>(paused_from + 4800));  // the paused block is absent
  AudioInfo info = audio_info(state_.session);
  EXPECT_TRUE(info.exists);
  EXPECT_EQ(info.duration_ms, 150u);
  EXPECT_EQ(info.sample_rate, 48000u);
  EXPECT_EQ(info.channels, 2u);
}

TEST_F(RecorderTest, WrongStateCallsAreRefusedAndChangeNothing) {
  EXPECT_EQ(error_of([&] { stop_recording(state_.session, state_.recorder); }), "not recording");
  EXPECT_EQ(error_of([&] { pause_recording(state_.session, state_.recorder); }), "not recording");
  EXPECT_EQ(error_of([&] { resume_recording(state_.session, state_.recorder); }), "not recording");
  start_recording(state_.session, state_.recorder, false);
  ASSERT_TRUE(fake_->wait_started(2s));
  EXPECT_EQ(error_of([&] { start_recording(state_.session, state_.recorder, false); }), "already recording");
  EXPECT_EQ(error_of([&] { resume_recording(state_.session, state_.recorder); }), "not paused");
  push_i16(480);
  pause_recording(state_.session, state_.recorder);
  EXPECT_EQ(error_of([&] { pause_recording(state_.session, state_.recorder); }), "already paused");
  // 480 samples are 5 ms.
  expect_state(recording_state(state_.recorder), true, true, 5, 48000, 2);
  stop_recording(state_.session, state_.recorder);
  // The refused calls wrote no lines.
  EXPECT_EQ(event_lines(session_).size(), 3u);  // start, pause, stop

  // A default state has no current session; start words its error differently from the other
  // calls.
  tessaverdin::testing::SessionAndRecorder none;
  EXPECT_EQ(error_of([&] { start_recording(none.session, none.recorder, false); }),
            "no active session — create one first");
  EXPECT_EQ(error_of([&] { stop_recording(none.session, none.recorder); }), "no active session");
  EXPECT_EQ(error_of([&] { pause_recording(none.session, none.recorder); }), "no active session");
  EXPECT_EQ(error_of([&] { resume_recording(none.session, none.recorder); }), "no active session");
  EXPECT_EQ(error_of([&] { audio_info(none.session); }), "no active session");
  expect_state(recording_state(none.recorder), false, false, 0, 0, 0);
}

// Each capture format's values as they must arrive in the file.
TEST_F(RecorderTest, EveryCaptureFormatIsConvertedAsSpecifiedInTheFileBytes) {
  struct Case {
    SampleFormat f;
    std::vector<unsigned char> bytes;
    std::vector<std::int32_t> want;
  };
  // Copies each argument's bytes in host order, one after another, into the buffer the fake
  // delivers.
  auto pack = [](auto... v) {
    std::vector<unsigned char> out;
    auto one = [&](auto x) {
      unsigned char b[sizeof x];
      std::memcpy(b, &x, sizeof x);
      out.insert(out.end(), b, b + sizeof x);
    };
    (one(v), ...);
    return out;
  };
  const float nanf = std::numeric_limits<float>::quiet_NaN();
  // Integer formats map onto 16 bits: I8 shifts left by 8 (127 → 32512), I32 keeps the top 16 bits
  // (0x1ffff → 1), and unsigned formats first drop their midpoint (U8 128 → 0). Floats scale by
  // 32767, clamp to ±1, truncate toward zero and give 0 for NaN (0.5 → 16383, F64 0.25 → 8191).
  std::vector<Case> cases = {
      {SampleFormat::I8, pack(std::int8_t{-128}, std::int8_t{127}, std::int8_t{1}), {-32768, 32512, 256}},
      {SampleFormat::I16, pack(std::int16_t{-32768}, std::int16_t{32767}, std::int16_t{-2}), {-32768, 32767, -2}},
      {SampleFormat::I32, pack(std::int32_t{0x7fffffff}, std::int32_t{-1}, std::int32_t{0x1ffff}), {32767, -1, 1}},
      {SampleFormat::U8, pack(std::uint8_t{128}, std::uint8_t{0}, std::uint8_t{255}), {0, -32768, 32512}},
      {SampleFormat::U16, pack(std::uint16_t{0}, std::uint16_t{32768}, std::uint16_t{65535}), {-32768, 0, 32767}},
      {SampleFormat::F32, pack(1.5f, -1.0f, 0.5f, nanf, -0.00001f, -7.0f), {32767, -32767, 16383, 0, 0, -32767}},
      {SampleFormat::F64, pack(1.0, -1.5, 0.25, std::numeric_limits<double>::quiet_NaN()), {32767, -32767, 8191, 0}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(platform::sample_format_name(c.f)));
    // Each format starts from an empty session folder, so the first event line belongs to this
    // case.
    std::filesystem::remove(wav());
    std::filesystem::remove(session_ / "events.jsonl");
    // Each format is recorded as mono 8 kHz, as the expected start line states.
    fake_->set_script(script(1, 8000, c.f));
    start_recording(state_.session, state_.recorder, true);
    ASSERT_TRUE(fake_->wait_started(2s));
    // push takes the raw bytes and the number of samples in them.
    ASSERT_TRUE(fake_->push(c.bytes.data(), c.want.size()));
    stop_recording(state_.session, state_.recorder);
    EXPECT_EQ(wav_samples(wav()), c.want);
    EXPECT_EQ(event_lines(session_)[0],
              fmt::format(
                  R"({{"channels":1,"sample_format":"{}","sample_rate":8000,"t":"recording_start","timestamp_ms":0}})",
                  platform::sample_format_name(c.f)));
  }
}

TEST_F(RecorderTest, AppendOrNewTakeFollowsTheExistingFile) {
  struct Case {
    const char* name;
    std::string existing;  // empty: no file
    bool fresh;
    bool appends;
    bool archived;
  };
  // 9600 samples are 100 ms of stereo 48 kHz.
  const std::string same = stereo_48k_file(9600);  // 100 ms
  std::vector<std::int16_t> mono(100);
  // The table encodes the rule. Matching rate and channels without fresh append. A fresh take,
  // another rate, another channel count or an unreadable non-empty file is archived and a new take
  // started. A header with no samples or no file at all starts anew without an archive.
  std::vector<Case> cases = {
      {"same device settings", same, false, true, false},
      {"fresh take", same, true, false, true},
      {"other rate", encode_wav({2, 44100, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(200)), false, false,
       true},
      {"other channel count", encode_wav({1, 48000, 16, WavSampleFormat::Int}, mono), false, false, true},
      {"bare header", encode_wav({2, 48000, 16, WavSampleFormat::Int}, {}), false, false, false},
      {"unreadable but not empty", std::string(100, 'x'), false, false, true},
      {"no file", "", false, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case begins in an empty folder, so earlier archives and events do not count.
    for (const auto& e : std::filesystem::directory_iterator(session_)) std::filesystem::remove(e.path());
    if (!c.existing.empty()) write_text(wav(), c.existing);
    RecordingState s = start_recording(state_.session, state_.recorder, c.fresh);
    ASSERT_TRUE(fake_->wait_started(2s));
    // 960 samples are 10 ms.
    push_i16(960);
    stop_recording(state_.session, state_.recorder);
    auto lines = event_lines(session_);
    ASSERT_EQ(lines.size(), 2u);
    auto found = archives(session_);
    if (c.appends) {
      // An appended take starts from the 100 ms already in the file, so resume is logged at 100
      // and stop at 110.
      EXPECT_EQ(s.elapsed_ms, 100u);
      EXPECT_EQ(lines[0], R"({"t":"recording_resume","timestamp_ms":100})");
      EXPECT_EQ(lines[1], R"({"t":"recording_stop","timestamp_ms":110})");
      EXPECT_EQ(wav_samples(wav()).size(), 9600u + 960u);
      // The first sample is still the existing file's 1000, so the new audio was added after it.
      EXPECT_EQ(wav_samples(wav())[0], 1000);
    } else {
      EXPECT_EQ(s.elapsed_ms, 0u);
      EXPECT_EQ(lines[0],
                R"({"channels":2,"sample_format":"I16","sample_rate":48000,"t":"recording_start","timestamp_ms":0})");
      EXPECT_EQ(wav_samples(wav()).size(), 960u);
    }
    if (c.archived) {
      ASSERT_EQ(found.size(), 1u);
      EXPECT_EQ(read_text(session_ / found[0]), c.existing);
      // Only the length of the archive name is compared, which fixes the audio_<date>_<time>.wav
      // pattern but not the clock.
      EXPECT_EQ(found[0].size(), std::string("audio_20250114_093012.wav").size());
    } else {
      EXPECT_TRUE(found.empty());
    }
  }
}

TEST(ArchiveAudio, NamesTakenWithinTheSameSecondGetASuffix) {
  tessaverdin::testing::TempDir dir;
  // The same time point for all three archives forces every name after the first to collide on its
  // second.
  const auto t = std::chrono::system_clock::now();
  std::vector<std::string> names;
  for (int i = 0; i < 3; ++i) {
    write_text(dir / "audio.wav", "take " + std::to_string(i));
    // Each call moves audio.wav away and returns the new name; collisions get _2, then _3.
    names.push_back(archive_audio(dir.path(), t));
  }
  const std::string stamp = format_local(t, "%Y%m%d_%H%M%S");
  EXPECT_EQ(names, (std::vector<std::string>{"audio_" + stamp + ".wav", "audio_" + stamp + "_2.wav",
                                             "audio_" + stamp + "_3.wav"}));
  for (int i = 0; i < 3; ++i) EXPECT_EQ(read_text(dir / names[i]), "take " + std::to_string(i));
  // After the last archive nothing is left at audio.wav.
  EXPECT_FALSE(std::filesystem::exists(dir / "audio.wav"));
}

TEST_F(RecorderTest, FailuresCarryTheStepAndLeaveNoTakeBehind) {
  using namespace platform::audio_text;
  struct Case {
    const char* name;
    platform::FakeScript script;
    std::string text;
  };
  // Starts from the default script and changes a single field, so each case differs from a working
  // device in one way only.
  auto with = [](auto f) {
    platform::FakeScript s = script();
    f(s);
    return s;
  };
  // Each text names the failing step. A build failure also lists the sample format, channel count
  // and rate, and U64 is refused at build time with the same text as a refusing backend.
  std::vector<Case> cases = {
      {"no device", with([](auto& s) { s.has_device = false; }), "no default input device"},
      {"config gone", with([](auto& s) { s.config_error = kDeviceGone; }),
       std::string("reading the default input configuration: ") + kDeviceGone},
      {"config no input", with([](auto& s) { s.config_error = kStreamTypeNotSupported; }),
       std::string("reading the default input configuration: ") + kStreamTypeNotSupported},
      {"build refused", with([](auto& s) { s.build_error = kConfigNotSupported; }),
       std::string("building the input stream: ") + kConfigNotSupported +
           " (sample_format=I16, channels=2, rate=48000)"},
      {"build backend", with([](auto& s) { s.build_error = backend_error("Input/output error (os error 5)"); }),
       "building the input stream: A backend-specific error has occurred: Input/output error (os error 5) "
       "(sample_format=I16, channels=2, rate=48000)"},
      {"unsupported format", with([](auto& s) { s.config.format = SampleFormat::U64; }),
       std::string("building the input stream: ") + kConfigNotSupported +
           " (sample_format=U64, channels=2, rate=48000)"},
      {"start gone", with([](auto& s) { s.start_error = kStreamDeviceGone; }),
       std::string("starting the input stream: ") + kStreamDeviceGone},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    fake_->set_script(c.script);
    EXPECT_EQ(error_of([&] { start_recording(state_.session, state_.recorder, false); }), c.text);
    // Each failed start leaves no file, no event line and no active take.
    EXPECT_FALSE(std::filesystem::exists(wav()));  // the new file is deleted again
    EXPECT_FALSE(std::filesystem::exists(session_ / "events.jsonl"));
    expect_state(recording_state(state_.recorder), false, false, 0, 0, 0);
    EXPECT_FALSE(state_.recorder.active.has_value());
  }
  // An appended file survives a failed start untouched.
  const std::string existing = stereo_48k_file(960);
  write_text(wav(), existing);
  fake_->set_script(with([](auto& s) { s.start_error = kStreamDeviceGone; }));
  // "(no error)" is what error_of returns when nothing threw, so this only checks that the start
  // failed.
  EXPECT_NE(error_of([&] { start_recording(state_.session, state_.recorder, false); }), "(no error)");
  // The existing file must be byte-identical after a failed start that would have appended to it.
  EXPECT_EQ(read_text(wav()), existing);
}

TEST_F(RecorderTest, EventsOfATakeGoToTheSessionItStartedIn) {
  start_recording(state_.session, state_.recorder, false);
  ASSERT_TRUE(fake_->wait_started(2s));
  const auto other = tmp_ / "course" / "other";
  std::filesystem::create_directories(other);
  // The current session changes mid-take; pause, resume and stop still write to the folder the
  // take started in.
  store::set_current_session(state_.session, other);
  pause_recording(state_.session, state_.recorder);
  resume_recording(state_.session, state_.recorder);
  stop_recording(state_.session, state_.recorder);
  // The four lines are start, pause, resume and stop.
  EXPECT_EQ(event_lines(session_).size(), 4u);
  EXPECT_FALSE(std::filesystem::exists(other / "events.jsonl"));
}

// What can stand where events.jsonl should be at the moment a command writes its line.
struct LogObstacle {
  const char* name;
  // plant puts something at the log path that cannot be appended to as a regular file; outside is
  // a path beyond the session folder.
  void (*plant)(const std::filesystem::path& log, const std::filesystem::path& outside);
};
const LogObstacle kLogObstacles[] = {
    {"folder",
     [](const std::filesystem::path& log, const std::filesystem::path&) { std::filesystem::create_directory(log); }},
    {"FIFO",
     [](const std::filesystem::path& log, const std::filesystem::path&) { ASSERT_EQ(::mkfifo(log.c_str(), 0600), 0); }},
    {"link out of the data root",
     [](const std::filesystem::path& log, const std::filesystem::path& outside) {
       // The link target is created empty so the test can later show that nothing was written
       // through the link.
       write_text(outside, "");
       std::filesystem::create_symlink(outside, log);
     }},
};

TEST_F(RecorderTest, AStartThatCannotBeLoggedLeavesNothingRunning) {
  const auto log = session_ / "events.jsonl";
  const auto outside = tmp_ / "outside.jsonl";
  const std::string previous = stereo_48k_file(960);
  struct Case {
    const char* name;
    std::string existing;  // empty: no audio.wav
    bool fresh;
  };
  const Case cases[] = {
      {"first take", "", false},
      {"new take over a previous one", previous, true},
      {"continued take", previous, false},
  };
  for (const auto& obstacle : kLogObstacles) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(obstacle.name) + ", " + c.name);
      // remove_all is needed because an obstacle can be a folder.
      for (const auto& e : std::filesystem::directory_iterator(session_)) std::filesystem::remove_all(e.path());
      if (!c.existing.empty()) write_text(wav(), c.existing);
      obstacle.plant(log, outside);
      EXPECT_THAT(error_of([&] { start_recording(state_.session, state_.recorder, c.fresh); }),
                  ::testing::StartsWith("opening " + log.string() + ": "));
      expect_state(recording_state(state_.recorder), false, false, 0, 0, 0);
      EXPECT_FALSE(state_.recorder.active.has_value());
      EXPECT_FALSE(fake_->stream_live());
      if (c.existing.empty()) {
        EXPECT_FALSE(std::filesystem::exists(wav()));
      } else {
        EXPECT_EQ(read_text(wav()), c.existing);
      }
      EXPECT_TRUE(archives(session_).empty());
      // The obstacle is removed before the next case.
      std::filesystem::remove_all(log);
      if (std::filesystem::exists(outside)) {
        EXPECT_EQ(read_text(outside), "");  // nothing written where the link leads
      }
    }
  }
  // Nothing is left over that would stand in the way of the next take.
  start_recording(state_.session, state_.recorder, false);
  ASSERT_TRUE(fake_->wait_started(2s));
  push_i16(960);
  expect_state(stop_recording(state_.session, state_.recorder), false, false, 20, 48000, 2);
  EXPECT_EQ(wav_samples(wav()).size(), 960u + 960u);
}

TEST_F(RecorderTest, APauseOrResumeThatCannotBeLoggedChangesNothing) {
  const auto log = session_ / "events.jsonl";
  const auto outside = tmp_ / "outside.jsonl";
  start_recording(state_.session, state_.recorder, false);
  ASSERT_TRUE(fake_->wait_started(2s));
  // 960 samples are 10 ms.
  push_i16(960);  // 10 ms
  std::vector<std::string> want = {event_lines(session_)[0]};
  // block_log saves the log's text and puts the obstacle in its place; unblock_log puts the saved
  // text back.
  auto block_log = [&](const LogObstacle& o) {
    const std::string kept = read_text(log);
    std::filesystem::remove(log);
    o.plant(log, outside);
    return kept;
  };
  auto unblock_log = [&](const std::string& kept) {
    std::filesystem::remove_all(log);
    write_text(log, kept);
  };
  for (const auto& obstacle : kLogObstacles) {
    SCOPED_TRACE(obstacle.name);
    std::string kept = block_log(obstacle);
    EXPECT_THAT(error_of([&] { pause_recording(state_.session, state_.recorder); }),
                ::testing::StartsWith("opening " + log.string() + ": "));
    EXPECT_FALSE(recording_state(state_.recorder).is_paused);
    const std::uint64_t running = current_time_ms(state_.recorder);
    push_i16(960);
    // The failed pause left the take running, so the next 10 ms are still counted.
    EXPECT_EQ(current_time_ms(state_.recorder), running + 10);  // still counted
    unblock_log(kept);
    const std::uint64_t at = pause_recording(state_.session, state_.recorder).elapsed_ms;

    kept = block_log(obstacle);
    EXPECT_THAT(error_of([&] { resume_recording(state_.session, state_.recorder); }),
                ::testing::StartsWith("opening " + log.string() + ": "));
    EXPECT_TRUE(recording_state(state_.recorder).is_paused);
    push_i16(960);
    // The failed resume left the take paused, so the pushed block is still dropped.
    EXPECT_EQ(current_time_ms(state_.recorder), at);  // still dropped
    unblock_log(kept);
    resume_recording(state_.session, state_.recorder);
    // Only the successful pause and resume are logged, one pair per obstacle.
    want.push_back(fmt::format(R"({{"t":"recording_pause","timestamp_ms":{}}})", at));
    want.push_back(fmt::format(R"({{"t":"recording_resume","timestamp_ms":{}}})", at));
  }
  const std::uint64_t end = stop_recording(state_.session, state_.recorder).elapsed_ms;
  want.push_back(fmt::format(R"({{"t":"recording_stop","timestamp_ms":{}}})", end));
  // 10 ms before the loop plus 10 ms counted after each of the three failed pauses gives 40.
  EXPECT_EQ(end, 40u);
  EXPECT_EQ(event_lines(session_), want);
}

// A new take that cannot make its file (a full disk, no file handles left) keeps the previous
// take as audio.wav, where the window and audio_info look for it.
TEST_F(RecorderTest, ARefusedNewTakeKeepsThePreviousOne) {
  struct Case {
    const char* name;
    void (*limit)();
    const char* text;
  };
  const Case cases[] = {
      {"file-size limit",
       [] {
         // SIGXFSZ is ignored so that going past the limit makes the write fail with EFBIG instead
         // of killing the child.
         std::signal(SIGXFSZ, SIG_IGN);
         rlimit r{};
         ::getrlimit(RLIMIT_FSIZE, &r);
         // A 20-byte limit is below the 44-byte header.
         r.rlim_cur = 20;  // not even the header fits
         ::setrlimit(RLIMIT_FSIZE, &r);
       },
       "creating wav: File too large (os error 27)"},
      {"no file handles left",
       [] {
         rlimit r{};
         ::getrlimit(RLIMIT_NOFILE, &r);
         r.rlim_cur = 64;
         ::setrlimit(RLIMIT_NOFILE, &r);
         // Duplicating handles until dup fails uses up every handle under the lowered limit of 64.
         while (::dup(0) >= 0) {
         }
       },
       "creating wav: Too many open files (os error 24)"},
  };
  const std::string previous = stereo_48k_file(960);
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
#ifdef TESSAVERDIN_SANITIZE
    // The sanitizers' runtime probes memory through a pipe of its own before it checks an
    // object's type; with no handle left that probe fails and it reports a sound object as bad.
    if (std::string_view(c.name) == "no file handles left") continue;
#endif
    write_text(wav(), previous);
    // The limits are set in a forked child so they never reach the test process; only the returned
    // text comes back.
    std::string got = in_forked_child([&] {
      c.limit();
      std::string text = error_of([&] { start_recording(state_.session, state_.recorder, true); });
      // The suffix makes the comparison fail if the recorder kept a take active after the refused
      // start.
      return state_.recorder.active ? text + " (still active)" : text;
    });
    EXPECT_EQ(got, c.text);
    // The previous take stays at audio.wav with no archive made and no event logged.
    EXPECT_EQ(read_text(wav()), previous);
    EXPECT_TRUE(archives(session_).empty());
    EXPECT_FALSE(std::filesystem::exists(session_ / "events.jsonl"));
  }
}

TEST_F(RecorderTest, StateReadersDoNotWaitForTheRecorderLock) {
  // This thread holds the lock for the whole test; the readers run on another thread, and the 20 s
  // wait fails the test rather than hanging it if they block.
  std::lock_guard<std::mutex> held(state_.recorder.lock);  // as start_recording holds it
  auto f = std::async(std::launch::async,
                      [&] { return current_time_ms(state_.recorder) + recording_state(state_.recorder).elapsed_ms; });
  ASSERT_EQ(f.wait_for(20s), std::future_status::ready);
}

TEST_F(RecorderTest, ARecordingIsRefusedWhileAnImportRuns) {
  // While this slot exists an import counts as running.
  ImportSlot importing;
  EXPECT_EQ(error_of([&] { start_recording(state_.session, state_.recorder, false); }), kImportRunningText);
  EXPECT_FALSE(std::filesystem::exists(wav()));
}

TEST_F(RecorderTest, ALateCaptureThreadNeverTouchesTheFile) {
  platform::FakeScript slow = script();
  // A 5.5 s start delay is longer than the recorder's 5 s wait for the audio thread.
  slow.start_delay = 5500ms;
  fake_->set_script(slow);
  EXPECT_EQ(error_of([&] { start_recording(state_.session, state_.recorder, false); }),
            "audio thread did not start within 5s");
  expect_state(recording_state(state_.recorder), false, false, 0, 0, 0);
  const std::string left = read_text(wav());
  // The given-up take leaves only the 44-byte header of its new file.
  EXPECT_EQ(left.size(), 44u);
  // The late thread starts its stream after the time-out, sees it was given up and stops.
  EXPECT_TRUE(wait_until([&] { return fake_->streams_started() > 0; }));
  // The late thread does start its stream, then stops it once it sees the take was given up, and
  // the file stays as it was.
  EXPECT_TRUE(wait_until([&] { return !fake_->stream_live(); }));
  EXPECT_EQ(read_text(wav()), left);

  fake_->set_script(script());
  start_recording(state_.session, state_.recorder, false);
  ASSERT_TRUE(fake_->wait_started(2s));
  push_i16(960);
  stop_recording(state_.session, state_.recorder);
  // A later take works normally; fresh false over a header-only file starts anew, so exactly 960
  // samples are in it.
  EXPECT_EQ(wav_samples(wav()).size(), 960u);
}

TEST_F(RecorderTest, AWriteErrorEndsTheCaptureAndStopReportsIt) {
  // 40000 data bytes hold 20000 samples. The optional lets the limit be lifted before the file is
  // read.
  std::optional<ScopedFileSizeLimit> limit(std::in_place, 44 + 40000);
  start_recording(state_.session, state_.recorder, false);
  ASSERT_TRUE(fake_->wait_started(2s));
  std::vector<std::int16_t> block(4800);
  // Ten blocks of 4800 make 48000 samples, well past 20000; the 60 ms pauses let each block be
  // flushed on its own.
  for (int i = 0; i < 10; ++i) {
    for (auto& v : block) v = static_cast<std::int16_t>(next_++);
    fake_->push(block.data(), block.size());  // refused once the capture has ended
    std::this_thread::sleep_for(60ms);
  }
  // The failure ended the capture: the stream is gone and the time stands still.
  EXPECT_TRUE(wait_until([&] { return !fake_->stream_live(); }));
  const std::uint64_t frozen = current_time_ms(state_.recorder);
  // 48000 samples would be 500 ms, so a frozen time below that shows the capture ended early.
  EXPECT_LT(frozen, 500u);
  EXPECT_EQ(error_of([&] { stop_recording(state_.session, state_.recorder); }),
            "recording stopped early: writing audio.wav: File too large (os error 27)");
  limit.reset();

  EXPECT_FALSE(recording_state(state_.recorder).is_recording);
  // The stop line carries the time frozen when the write failed.
  EXPECT_EQ(event_lines(session_).back(), fmt::format(R"({{"t":"recording_stop","timestamp_ms":{}}})", frozen));
  auto s = wav_samples(wav());
  EXPECT_GT(s.size(), 0u);
  EXPECT_LE(s.size(), 20000u);
  // Everything that reached the disk is counted in the header, and nothing else is there.
  const std::string bytes = read_text(wav());
  EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
  // Each sample equals its index in the counter, so the file holds an unbroken prefix and no
  // partial block.
  EXPECT_EQ(s.size(), (bytes.size() - 44) / 2);
  for (std::size_t i = 0; i < s.size(); ++i) ASSERT_EQ(s[i], static_cast<std::int16_t>(i));
}

TEST_F(RecorderTest, ATakeStopsAtTheWavSizeLimit) {
  // A sparse audio.wav 4800 samples short of the largest size the header can describe.
  const std::uint64_t limit_bytes = (0xFFFFFFFFull - 36) / 4 * 4;
  // 4800 samples are 9600 bytes.
  const std::uint64_t have = limit_bytes - 4800 * 2;
  write_text(wav(), wav_header({2, 48000, 16, WavSampleFormat::Int}, static_cast<std::uint32_t>(have)));
  // Resizing makes a sparse file, so this size needs little real disk space.
  std::filesystem::resize_file(wav(), 44 + have);
  start_recording(state_.session, state_.recorder, false);
  ASSERT_TRUE(fake_->wait_started(2s));
  // 2400 samples take 4800 bytes and leave room for 2400 more; the next 4800-sample block needs
  // 9600 bytes, so all of it is dropped.
  push_i16(2400);
  push_i16(4800);  // does not fit: dropped, and the take ends
  const std::uint64_t at = current_time_ms(state_.recorder);
  push_i16(2);
  // After the take ended at the limit, later samples are not counted.
  EXPECT_EQ(current_time_ms(state_.recorder), at);
  EXPECT_EQ(error_of([&] { stop_recording(state_.session, state_.recorder); }),
            "recording stopped early: the WAV file has reached its 4 GiB size limit");
  // The file grew by exactly the 4800 bytes of the first block.
  EXPECT_EQ(std::filesystem::file_size(wav()), 44 + have + 4800);
  WavReader r = WavReader::open(wav());
  EXPECT_EQ(r.total_samples(), (have + 4800) / 2);
}

// The fault: a take whose file stopped growing (a full disk, a size limit, the microphone gone)
// went on answering "recording" with a frozen clock until Stop, so the student learnt only then
// that nothing had been saved for the last minutes. Every state answered while such a take still
// runs now says why it stopped being saved and how much of the recording the file holds.
TEST_F(RecorderTest, ATakeThatStoppedBeingSavedSaysSoWhileItStillRuns) {
  // At most 12 blocks of 4800 samples are fed, and only while the stream lives, because a take
  // that ended refuses input.
  auto feed_blocks = [this] {
    for (int i = 0; i < 12 && fake_->stream_live(); ++i) {
      push_i16(4800);
      std::this_thread::sleep_for(60ms);  // a flush between blocks, as a microphone gives them
    }
  };
  struct Case {
    const char* name;
    const char* reason;
    std::function<bool()> arrange;  // before the start (in the child when `forked`); false: skip
    std::function<void()> feed;     // once the take runs
    bool stop_fails;                // a write failure is Stop's error too; a lost device is not
    bool forked;
  };
  const Case cases[] = {
      {"a full disk", "disk_full",
       [this] {
         // A tmpfs of 64 KiB in a mount namespace of the child's own; without the right to mount
         // one, this case is left out.
         if (::unshare(CLONE_NEWNS) != 0) return false;
         // Making all mounts private keeps the tmpfs inside the child's own namespace.
         if (::mount(nullptr, "/", nullptr, MS_REC | MS_PRIVATE, nullptr) != 0) return false;
         // A 64 KiB tmpfs over the session folder fills up after a little audio.
         return ::mount("tmpfs", session_.c_str(), "tmpfs", 0, "size=64k") == 0;
       },
       feed_blocks, true, true},
      {"a file-size limit", "file_size_limit",
       [] {
         // Heap-allocated and never freed, so the limit is not lifted when the lambda returns.
         new ScopedFileSizeLimit(44 + 40000);  // the child ends with it
         return true;
       },
       feed_blocks, true, true},
      {"the 4 GiB limit of a WAV file", "wav_size_limit",
       [this] {
         const std::uint64_t limit_bytes = (0xFFFFFFFFull - 36) / 4 * 4;
         const std::uint64_t have = limit_bytes - 4800 * 2;
         write_text(wav(), wav_header({2, 48000, 16, WavSampleFormat::Int}, static_cast<std::uint32_t>(have)));
         // The same sparse near-limit file as in ATakeStopsAtTheWavSizeLimit.
         std::filesystem::resize_file(wav(), 44 + have);
         return true;
       },
       [this] {
         push_i16(2400);
         push_i16(4800);  // does not fit
       },
       true, false},
      {"the microphone gone", "device_gone",
       [this] {
         platform::FakeScript s = script();
         s.generate = true;
         // The fake generates its own blocks and loses its device after 20 of them, so no feeding
         // is needed.
         s.vanish_after_blocks = 20;
         fake_->set_script(s);
         return true;
       },
       [] {}, false, false},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    // Each case records into its own folder, named after the reason, so files from different cases
    // never mix.
    session_ = tmp_ / "course" / c.reason;
    std::filesystem::create_directories(session_);
    store::set_current_session(state_.session, session_);
    // Each case starts from a working script; the lost-device case replaces it in arrange.
    fake_->set_script(script());
    // The result is JSON text so that a forked child can hand it back to the parent.
    auto run = [&]() -> std::string {
      if (!c.arrange()) return "skip";
      Json out = Json::object();
      start_recording(state_.session, state_.recorder, false);
      if (!fake_->wait_started(2s)) return "no stream";
      c.feed();
      // No Stop yet: the running take's own state says it.
      out["told"] = wait_until([&] { return recording_state(state_.recorder).stopped_saving.has_value(); });
      const RecordingState told = recording_state(state_.recorder);
      out["running"] = told.is_recording;
      if (told.stopped_saving) {
        out["reason"] = told.stopped_saving->reason;
        out["text"] = told.stopped_saving->text;
        out["saved_ms"] = told.stopped_saving->saved_ms;
      }
      // pause must report the same stopped_saving as the state did.
      out["pause_tells"] = pause_recording(state_.session, state_.recorder).stopped_saving == told.stopped_saving;
      out["stop"] = error_of([&] { stop_recording(state_.session, state_.recorder); });
      out["file_ms"] = audio_info(state_.session).duration_ms;
      // After the stop, the idle state no longer carries stopped_saving.
      out["idle_tells"] = recording_state(state_.recorder).stopped_saving.has_value();
      return out.dump();
    };
    // The mount and the size limit stay in a forked child; the other two cases run in this
    // process.
    const std::string got = c.forked ? tessaverdin::testing::in_forked_child(run) : run();
    if (got == "skip") {
      std::cout << "[ skipped  ] " << c.name << ": no tmpfs can be mounted here\n";
      continue;
    }
    auto j = try_parse_json(got);
    ASSERT_TRUE(j && j->is_object()) << got;
    Json r = *j;
    EXPECT_EQ(r["told"], true);
    EXPECT_EQ(r["running"], true);
    EXPECT_EQ(r["reason"], c.reason);
    EXPECT_EQ(r["pause_tells"], true);
    EXPECT_EQ(r["idle_tells"], false);
    // Up to where it is saved is what the file holds.
    EXPECT_EQ(r["saved_ms"], r["file_ms"]);
    EXPECT_GT(r["file_ms"].get<std::uint64_t>(), 0u);
    if (c.stop_fails) {
      // Told in the words Stop reports it with.
      EXPECT_EQ(r["stop"], r["text"]);
      EXPECT_THAT(r["text"].get<std::string>(), ::testing::StartsWith("recording stopped early: "));
    } else {
      EXPECT_EQ(r["stop"], "(no error)");
      // A lost device ends the take without a stop error, and the state reports the device-gone
      // text.
      EXPECT_EQ(r["text"], platform::audio_text::kDeviceGone);
    }
  }
}

TEST_F(RecorderTest, ACopyTakenMidTakeHoldsEverythingFlushed) {
  start_recording(state_.session, state_.recorder, false);
  ASSERT_TRUE(fake_->wait_started(2s));
  // 48000 samples are 500 ms of stereo 48 kHz.
  push_i16(48000);
  // Flushed every 50 ms: wait until the file holds the whole block.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::file_size(wav()) >= 44 + 48000 * 2; }));
  std::filesystem::copy_file(wav(), tmp_ / "copy.wav");
  auto s = wav_samples(tmp_ / "copy.wav");
  // The copy's header already counts every flushed sample, so it reads as a complete 48000-sample
  // WAV without a stop.
  ASSERT_EQ(s.size(), 48000u);
  EXPECT_EQ(s[47999], static_cast<std::int16_t>(47999));
  stop_recording(state_.session, state_.recorder);
}

TEST_F(RecorderTest, AKilledRecorderLeavesAFileALaterTakeAppendsTo) {
  pid_t child = ::fork();
  ASSERT_GE(child, 0);
  if (child == 0) {
    platform::FakeScript s = script();
    s.generate = true;  // real-time ramp from the fake's own thread
    fake_->set_script(s);
    try {
      start_recording(state_.session, state_.recorder, false);
    } catch (...) {
      // Exit codes 3 and 4 mark a failed start or a missed kill; the parent expects death by a
      // signal.
      _exit(3);
    }
    // Killed once well over 4800 samples are in the file.
    wait_until([&] { return std::filesystem::file_size(wav()) > 44 + 4800 * 2 * 2; });
    ::kill(::getpid(), SIGKILL);
    _exit(4);
  }
  int status = 0;
  ASSERT_EQ(::waitpid(child, &status, 0), child);
  ASSERT_TRUE(WIFSIGNALED(status)) << status;

  const auto before = wav_samples(wav());
  ASSERT_GT(before.size(), 4800u);
  // After a kill with no stop, the file still reads as the unbroken ramp up to its last flush.
  for (std::size_t i = 0; i < before.size(); ++i) ASSERT_EQ(before[i], platform::fake_ramp_value(i)) << i;
  // Opening the file for appending reports its sample count, which converts to the elapsed time
  // the continued take must start from.
  const std::uint64_t ms = elapsed_ms_of(WavWriter::append(wav()).samples(), 2, 48000);

  RecordingState st = start_recording(state_.session, state_.recorder, false);
  EXPECT_EQ(st.elapsed_ms, ms);
  ASSERT_TRUE(fake_->wait_started(2s));
  push_i16(960);
  stop_recording(state_.session, state_.recorder);
  auto lines = event_lines(session_);
  // The second-to-last line is the resume at the duration the killed take left in the file.
  EXPECT_EQ(lines[lines.size() - 2], fmt::format(R"({{"t":"recording_resume","timestamp_ms":{}}})", ms));
  EXPECT_GE(wav_samples(wav()).size(), before.size() + 960);
}

TEST_F(RecorderTest, AudioInfoReportsOnlyWhatTheHeaderAllows) {
  EXPECT_EQ(audio_info(state_.session).to_json().dump(),
            R"({"exists":false,"duration_ms":0,"sample_rate":0,"channels":0})");
  // A header with no samples counts as no audio, yet its rate and channels are reported.
  write_text(wav(), encode_wav({2, 44100, 16, WavSampleFormat::Int}, {}));
  EXPECT_EQ(audio_info(state_.session).to_json().dump(),
            R"({"exists":false,"duration_ms":0,"sample_rate":44100,"channels":2})");
  std::string zero = encode_wav({1, 8000, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(800));
  // Byte 22 is the low byte of the header's channel count; with zero channels the file exists but
  // yields no rate and no duration.
  zero[22] = 0;  // zero channels
  write_text(wav(), zero);
  EXPECT_EQ(audio_info(state_.session).to_json().dump(),
            R"({"exists":true,"duration_ms":0,"sample_rate":0,"channels":0})");
  write_text(wav(), encode_wav({1, 8000, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(12345)));
  // 12345 mono samples at 8000 Hz make 1543.125 ms, truncated to 1543.
  EXPECT_EQ(audio_info(state_.session).to_json().dump(),
            R"({"exists":true,"duration_ms":1543,"sample_rate":8000,"channels":1})");
}

}  // namespace
}  // namespace tessaverdin::audio::testing
