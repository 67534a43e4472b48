// Shared fixture of the recorder tests: a session folder made current, the fake input installed,
// and readers for events.jsonl and the recorded samples.
#pragma once

#include <filesystem>
#include <memory>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "audio/recorder.hpp"
#include "audio/wav.hpp"
#include "platform/audio/fake_input.hpp"
#include "support/child_process.hpp"
#include "support/session_and_recorder.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::audio::testing {

// events.jsonl holds one JSON event per line, so each string is one event in the order it was
// written.
inline std::vector<std::string> event_lines(const std::filesystem::path& dir) {
  return tessaverdin::testing::split_lines(tessaverdin::testing::read_text(dir / "events.jsonl"));
}

// read_int returns how many samples it filled, and 0 ends the loop. Channels stay interleaved in
// the result.
inline std::vector<std::int32_t> wav_samples(const std::filesystem::path& p) {
  WavReader r = WavReader::open(p);
  std::vector<std::int32_t> all;
  std::vector<std::int32_t> buf(4096);
  while (std::size_t n = r.read_int(buf)) all.insert(all.end(), buf.begin(), buf.begin() + static_cast<long>(n));
  return all;
}

// TearDown stops a take left running by a failed assertion and ignores that stop's errors. It also
// uninstalls the fake so no later test captures from it.
class RecorderTest : public ::testing::Test {
 protected:
  void SetUp() override {
    session_ = tmp_ / "course" / "session";
    std::filesystem::create_directories(session_);
    store::set_current_session(state_.session, session_);
    fake_ = std::make_shared<platform::FakeAudioInput>(script());
    platform::set_audio_input(fake_);
  }
  void TearDown() override {
    if (state_.recorder.active) {
      try {
        stop_recording(state_.session, state_.recorder);
      } catch (...) {
      }
    }
    platform::set_audio_input(nullptr);
  }

  // The defaults give stereo 48 kHz I16, so 96 samples make one millisecond in these tests.
  static platform::FakeScript script(std::uint16_t channels = 2, std::uint32_t rate = 48000,
                                     platform::SampleFormat f = platform::SampleFormat::I16) {
    platform::FakeScript s;
    s.config = {channels, rate, f};
    return s;
  }

  // Pushes `n` 16-bit samples whose values continue a counter, as the device's input thread would.
  void push_i16(std::size_t n) {
    // Values come from next_, which carries on across calls and wraps through the int16 cast, so a
    // sample's value shows which push it came from.
    std::vector<std::int16_t> block(n);
    for (auto& v : block) v = static_cast<std::int16_t>(next_++);
    // push fails once the fake refuses input, for example after the capture ended, and the
    // assertion reports that.
    ASSERT_TRUE(fake_->push(block.data(), block.size()));
  }

  std::filesystem::path wav() const { return session_ / "audio.wav"; }

  tessaverdin::testing::TempDir tmp_;
  std::filesystem::path session_;
  tessaverdin::testing::SessionAndRecorder state_;
  std::shared_ptr<platform::FakeAudioInput> fake_;
  std::int32_t next_ = 0;
};

}  // namespace tessaverdin::audio::testing
