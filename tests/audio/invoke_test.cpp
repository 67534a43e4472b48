// The recorder and the import end to end through the headless driver, with the fake input
// selected by TESSAVERDIN_FAKE_AUDIO_INPUT, and with the real PortAudio backend recording a
// tone from a private PulseAudio server.
#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cmath>
#include <cstring>
#include <numbers>
#include <optional>
#include <thread>

#include <fmt/format.h>
#include <gtest/gtest.h>

#include "audio/wav.hpp"
#include "audio_fixtures.hpp"
#include "platform/audio/fake_input.hpp"
#include "recorder_support.hpp"
#include "support/invoke_session.hpp"
#include "support/wait.hpp"

namespace tessaverdin::audio::testing {
namespace {

using namespace std::chrono_literals;
using tessaverdin::testing::InvokeSession;
using tessaverdin::testing::read_text;
using tessaverdin::testing::TempDir;
using tessaverdin::testing::wait_until;
using tessaverdin::testing::write_text;

// Creates a session through the driver; returns its folder.
std::filesystem::path new_session(InvokeSession& d, const std::filesystem::path& home) {
  // The reply holds either an "ok" object or an error, so a missing "ok" becomes an exception that
  // fails the test and shows the driver's whole reply.
  Json r = d.call("create_session", Json{{"course", "Physics"}, {"documentPaths", Json::array()}});
  if (!r.contains("ok")) throw std::runtime_error("create_session failed: " + r.dump());
  // The folder is HOME/Tessaverdin/<course>/<session_id>, so the course named here must match the
  // one passed to create_session above.
  return home / "Tessaverdin" / "Physics" / r["ok"]["session_id"].get<std::string>();
}

// Copies four bytes at offset `at` in host byte order, which matches the WAV header's
// little-endian fields on a little-endian machine; the caller must keep at + 4 within the string.
std::uint32_t u32_at(const std::string& b, std::size_t at) {
  std::uint32_t v;
  std::memcpy(&v, b.data() + at, 4);
  return v;
}

// The fake input is stereo 48 kHz I16 and delivers 480 frames per block, so the elapsed time moves
// in 10 ms steps while it runs.
TEST(InvokeAudio, RecordPauseResumeStopAndImportWithTheFakeInput) {
  TempDir home;
  InvokeSession d(
      {"HOME=" + home.path().string(),
       R"(TESSAVERDIN_FAKE_AUDIO_INPUT={"channels":2,"sample_rate":48000,"format":"I16","block_frames":480})"});
  // Recording needs a current session, so it is created before any recorder call.
  auto session = new_session(d, home.path());

  // "fresh": false would continue an existing audio.wav; there is none yet, so a new take starts
  // at 0 ms. Comparing the full dump also pins the reply's id and the null stopped_saving.
  Json start = d.call("start_recording", Json{{"fresh", false}});
  ASSERT_EQ(
      start.dump(),
      R"({"id":2,"ok":{"channels":2,"elapsed_ms":0,"is_paused":false,"is_recording":true,"sample_rate":48000,"stopped_saving":null}})");
  // The time is polled through the driver, and wait_until retries until more than 150 ms of
  // captured audio has been counted.
  auto elapsed = [&] { return d.call("current_time_ms")["ok"].get<std::uint64_t>(); };
  ASSERT_TRUE(wait_until([&] { return elapsed() > 150; }));
  Json pause = d.call("pause_recording");
  ASSERT_TRUE(pause.contains("ok")) << pause.dump();
  const auto paused_at = pause["ok"]["elapsed_ms"].get<std::uint64_t>();
  // The wait above already saw more than 150 ms before the pause, so 100 is a loose lower bound.
  EXPECT_GT(paused_at, 100u);
  // The fake keeps delivering blocks during this sleep; they are dropped, so the elapsed time must
  // stay exactly at paused_at.
  std::this_thread::sleep_for(200ms);  // time that must not count
  EXPECT_EQ(elapsed(), paused_at);
  EXPECT_EQ(d.call("recording_state")["ok"]["is_paused"], true);
  Json resume = d.call("resume_recording");
  // Resuming continues the clock from the paused value rather than from wall-clock time.
  EXPECT_EQ(resume["ok"]["elapsed_ms"].get<std::uint64_t>(), paused_at);
  ASSERT_TRUE(wait_until([&] { return elapsed() > paused_at + 150; }));
  Json stop = d.call("stop_recording");
  ASSERT_TRUE(stop.contains("ok")) << stop.dump();
  const auto stopped_at = stop["ok"]["elapsed_ms"].get<std::uint64_t>();
  // The wait demanded more than paused_at + 150 before stopping, so at least 100 ms after the
  // resume must be counted.
  EXPECT_GT(stopped_at, paused_at + 100);
  // A second stop is refused, which shows the first one ended the take.
  EXPECT_EQ(d.call("stop_recording")["err"], "not recording");

  // Pause and resume carry the same timestamp because paused time is never counted. The stop line
  // carries the elapsed value that the stop call returned.
  EXPECT_EQ(event_lines(session),
            (std::vector<std::string>{
                R"({"channels":2,"sample_format":"I16","sample_rate":48000,"t":"recording_start","timestamp_ms":0})",
                fmt::format(R"({{"t":"recording_pause","timestamp_ms":{}}})", paused_at),
                fmt::format(R"({{"t":"recording_resume","timestamp_ms":{}}})", paused_at),
                fmt::format(R"({{"t":"recording_stop","timestamp_ms":{}}})", stopped_at)}));
  const std::string bytes = read_text(session / "audio.wav");
  // Offset 4 holds the RIFF size (file size minus 8) and offset 40 holds the data size (file size
  // minus the 44-byte header), so the header was brought up to date on stop.
  EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
  EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
  auto samples = wav_samples(session / "audio.wav");
  // 48000 frames/s × 2 channels is 96 samples per ms; for example, paused_at = 160 gives the first
  // 15360 samples, which must be the fake's ramp in order.
  const std::size_t before_pause = paused_at * 96;  // 48 kHz stereo
  ASSERT_GE(samples.size(), before_pause);
  // One mismatch stops the loop and prints its index, so a lost or reordered block before the
  // pause shows exactly where.
  for (std::size_t i = 0; i < before_pause; ++i) ASSERT_EQ(samples[i], platform::fake_ramp_value(i)) << i;
  Json info = d.call("audio_info");
  EXPECT_EQ(info["ok"]["exists"], true);
  // audio_info measures the file itself, which must hold at least as much as the recorder had
  // counted at stop.
  EXPECT_GE(info["ok"]["duration_ms"].get<std::uint64_t>(), stopped_at);

  // Import over the recording: the take is archived, the import is what the idle state reports.
  const auto flac = home.path() / "lecture.flac";
  // ffmpeg's lavfi sine source writes one second of 440 Hz at 44.1 kHz, so the expected duration
  // and rate below are exact.
  ASSERT_TRUE(ffmpeg({"-f", "lavfi", "-i", "sine=frequency=440:sample_rate=44100:duration=1", flac.string()}));
  Json imp = d.call("import_audio", Json{{"sourcePath", flac.string()}});
  ASSERT_TRUE(imp.contains("ok")) << imp.dump();
  EXPECT_EQ(imp["ok"]["duration_ms"], 1000);
  EXPECT_EQ(imp["ok"]["sample_rate"], 44100);
  // archived_previous is a name relative to the session folder, and that file must hold byte for
  // byte the recording read above.
  const std::string archived = imp["ok"]["archived_previous"].get<std::string>();
  EXPECT_EQ(read_text(session / archived), bytes);
  // After an import the idle state reports the imported file: mono, 44100 Hz, 1000 ms, not
  // recording.
  EXPECT_EQ(
      d.call("recording_state")["ok"].dump(),
      R"({"channels":1,"elapsed_ms":1000,"is_paused":false,"is_recording":false,"sample_rate":44100,"stopped_saving":null})");
  // The import's event carries only the source's file name, not its path, and timestamp 0.
  EXPECT_EQ(
      event_lines(session).back(),
      fmt::format(
          R"({{"archived_previous":"{}","duration_ms":1000,"source":"lecture.flac","t":"audio_import","timestamp_ms":0}})",
          archived));
  // A missing source is reported with its full path after "file not found: ".
  Json bad = d.call("import_audio", Json{{"sourcePath", (home.path() / "nope.mp3").string()}});
  EXPECT_EQ(bad["err"], "file not found: " + (home.path() / "nope.mp3").string());
  Json noarg = d.call("import_audio", Json::object());
  // Only the presence of an error is checked for a call without sourcePath, not its text.
  EXPECT_TRUE(noarg.contains("err"));
  // finish returns the driver's exit status; 0 means it ended normally after all calls.
  EXPECT_EQ(d.finish(), 0);
}

TEST(InvokeAudio, AMissingMicrophoneIsReportedAndNothingIsWritten) {
  TempDir home;
  // "device": false makes the fake report that there is no default input device.
  InvokeSession d({"HOME=" + home.path().string(), R"(TESSAVERDIN_FAKE_AUDIO_INPUT={"device":false})"});
  auto session = new_session(d, home.path());
  EXPECT_EQ(d.call("start_recording", Json{{"fresh", true}})["err"], "no default input device");
  // A non-boolean "fresh" is rejected while parsing arguments, before any device lookup; find() ==
  // 0 checks that the text starts with the prefix.
  EXPECT_EQ(d.call("start_recording", Json{{"fresh", "yes"}})["err"].get<std::string>().find("invalid args `fresh`"),
            0u);
  // Neither refused start leaves an audio.wav behind.
  EXPECT_FALSE(std::filesystem::exists(session / "audio.wav"));
  EXPECT_EQ(d.finish(), 0);
}

// Under a file-size limit the driver gets EFBIG where it would get ENOSPC on a full disk, and
// reports it the same way: it is not killed, and every file it leaves is whole. The limit is
// lowered only while the driver is started, which inherits it.
TEST(InvokeAudio, AFileSizeLimitIsReportedLikeAFullDiskNotAKill) {
  TempDir home;
  const auto source = home.path() / "long.wav";
  // One second of mono 16-bit audio is 44 + 88200 bytes, more than the limit. It is written before
  // the limit is lowered, so it is whole, and it later serves as the import source.
  write_text(source, encode_wav({1, 44100, 16, WavSampleFormat::Int}, std::vector<std::int16_t>(44100, 7)));
  // 65536 − 44 = 65492 bytes, which is 16373 stereo 16-bit frames of 4 bytes each, so the file can
  // stop exactly at the limit on a frame boundary.
  constexpr std::uint64_t kLimit = 65536;  // 44 + a whole number of stereo frames
  rlimit saved{};
  ASSERT_EQ(::getrlimit(RLIMIT_FSIZE, &saved), 0);
  rlimit small = saved;
  // Only the soft limit changes; the hard limit stays, so the saved value can be restored.
  small.rlim_cur = kLimit;
  ASSERT_EQ(::setrlimit(RLIMIT_FSIZE, &small), 0);
  // Construction goes into an optional inside try so that a failed start cannot skip restoring the
  // limit for the test process.
  std::optional<InvokeSession> started;
  try {
    started.emplace(std::vector<std::string>{
        "HOME=" + home.path().string(),
        R"(TESSAVERDIN_FAKE_AUDIO_INPUT={"channels":2,"sample_rate":48000,"format":"I16","block_frames":480})"});
  } catch (...) {
  }
  ::setrlimit(RLIMIT_FSIZE, &saved);
  // The assertion comes after the restore so that a failure here leaves the test process
  // unrestricted.
  ASSERT_TRUE(started);
  InvokeSession& d = *started;
  auto session = new_session(d, home.path());
  const auto wav = session / "audio.wav";
  // A whole file is exactly kLimit bytes long and both header sizes agree with that length.
  auto expect_whole = [&] {
    const std::string bytes = read_text(wav);
    ASSERT_EQ(bytes.size(), kLimit);
    EXPECT_EQ(u32_at(bytes, 4), bytes.size() - 8);
    EXPECT_EQ(u32_at(bytes, 40), bytes.size() - 44);
  };
  // Errno 27 is EFBIG on Linux; this is the text the stop call reports once the capture ended on a
  // failed write.
  const std::string too_large = "recording stopped early: writing audio.wav: File too large (os error 27)";

  ASSERT_TRUE(d.call("start_recording", Json{{"fresh", false}}).contains("ok"));
  // The file can never grow past kLimit, so reaching exactly that size means the failing write has
  // happened.
  ASSERT_TRUE(wait_until([&] { return std::filesystem::exists(wav) && std::filesystem::file_size(wav) == kLimit; }));
  // The take already ended, so stop finishes it and returns the write failure as its error.
  EXPECT_EQ(d.call("stop_recording")["err"], too_large);
  expect_whole();

  // Continuing the full file fails at its first write.
  Json again = d.call("start_recording", Json{{"fresh", false}});
  // Continuing the full file succeeds at the start; the failure comes with the first data write.
  ASSERT_TRUE(again.contains("ok")) << again.dump();
  // from is the duration already in the file, where the continued take begins.
  const auto from = again["ok"]["elapsed_ms"].get<std::uint64_t>();
  // Some audio counted: it cannot reach the file, and the first write that tries ends the take.
  ASSERT_TRUE(wait_until([&] { return d.call("current_time_ms")["ok"].get<std::uint64_t>() > from; }));
  EXPECT_EQ(d.call("stop_recording")["err"], too_large);
  expect_whole();

  // The bytes are kept so the test can check that the failed import leaves audio.wav untouched.
  const std::string kept = read_text(wav);
  // The import writes a temporary WAV that also hits the size limit, and it reports the failure
  // with its own step text.
  EXPECT_EQ(d.call("import_audio", Json{{"sourcePath", source.string()}})["err"],
            "writing the imported WAV: File too large (os error 27)");
  // The failed import removes its temporary file.
  EXPECT_FALSE(std::filesystem::exists(session / "audio.import.tmp.wav"));
  EXPECT_EQ(read_text(wav), kept);
  EXPECT_EQ(d.finish(), 0);
}

// A private PulseAudio server: its own runtime folder, socket and state, a null sink whose
// monitor is the default source. Killed at the end of the test.
class PrivatePulse {
 public:
  // Everything the server and its clients use lives under dir, so the test neither needs nor
  // touches a user's sound server.
  explicit PrivatePulse(const std::filesystem::path& dir) : dir_(dir) {
    std::filesystem::create_directories(dir / "runtime");
    std::filesystem::create_directories(dir / "state");
    std::filesystem::create_directories(dir / "home");
    socket_ = (dir / "native").string();
    // The native protocol listens on the private socket with anonymous access, and a 48 kHz stereo
    // null sink is the default sink. Its monitor is the default source, so whatever is played into
    // tv_sink is what a capture of the default source hears.
    write_text(dir / "server.pa", fmt::format("load-module module-native-protocol-unix socket={} auth-anonymous=1\n"
                                              "load-module module-null-sink sink_name=tv_sink rate=48000 channels=2\n"
                                              "set-default-sink tv_sink\n"
                                              "set-default-source tv_sink.monitor\n",
                                              socket_));
    // Autospawn is off so a client never starts a server of its own, and shared memory is off for
    // the clients as it is for the server.
    write_text(dir / "client.conf", "autospawn = no\nenable-shm = no\n");
    // The strings stay members because putenv places the given string itself in the environment,
    // and client() reuses them in every child.
    env_ = {"PULSE_RUNTIME_PATH=" + (dir / "runtime").string(), "PULSE_STATE_PATH=" + (dir / "state").string(),
            "PULSE_CLIENTCONFIG=" + (dir / "client.conf").string(), "PULSE_SERVER=unix:" + socket_,
            "XDG_RUNTIME_DIR=" + (dir / "runtime").string()};
    // The child sends stdout and stderr to pulse.log, exports the private environment and HOME,
    // and runs pulseaudio in the foreground with no idle exit and no pid file.
    pid_ = ::fork();
    if (pid_ == 0) {
      int log = ::open((dir / "pulse.log").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
      if (log >= 0) {
        ::dup2(log, 1);
        ::dup2(log, 2);
      }
      for (const auto& e : env_) ::putenv(const_cast<char*>(e.c_str()));
      ::setenv("HOME", (dir / "home").c_str(), 1);
      ::execlp("pulseaudio", "pulseaudio", "-n", "-F", (dir / "server.pa").c_str(), "--daemonize=no",
               "--exit-idle-time=-1", "--use-pid-file=no", "--disable-shm=yes", "--log-target=stderr",
               static_cast<char*>(nullptr));
      // If exec fails the child exits with 127, which ready() notices as an early exit.
      _exit(127);
    }
  }
  // Only a server still known to run is signalled and reaped; ready() sets pid_ to -1 once it has
  // reaped an exited one.
  ~PrivatePulse() {
    if (pid_ > 0) {
      ::kill(pid_, SIGTERM);
      int status;
      ::waitpid(pid_, &status, 0);
    }
  }
  // Waits until a client can talk to it.
  bool ready() {
    // 100 tries 100 ms apart give the server about ten seconds to come up.
    for (int i = 0; i < 100; ++i) {
      // A non-blocking reap finds out whether the server already exited. Clearing pid_ keeps the
      // destructor from signalling a pid that was already reaped.
      if (pid_ > 0 && ::waitpid(pid_, nullptr, WNOHANG) == pid_) {
        pid_ = -1;
        return false;
      }
      // The socket file alone is not enough; pactl info exiting with 0 shows the server answers a
      // client.
      if (std::filesystem::exists(socket_) && client({"pactl", "info"}) == 0) return true;
      std::this_thread::sleep_for(100ms);
    }
    return false;
  }
  // argv is taken by value so its strings can be handed to execvp as mutable char*. The return
  // value is the exit status, 127 if exec failed, or -1 if the child died from a signal.
  int client(std::vector<std::string> argv) const {
    pid_t p = ::fork();
    if (p == 0) {
      // The child's standard streams go to /dev/null so client output does not mix with the
      // test's.
      int null = ::open("/dev/null", O_RDWR);
      ::dup2(null, 0);
      ::dup2(null, 1);
      ::dup2(null, 2);
      for (const auto& e : env_) ::putenv(const_cast<char*>(e.c_str()));
      std::vector<char*> args;
      for (auto& a : argv) args.push_back(a.data());
      args.push_back(nullptr);
      ::execvp(args[0], args.data());
      _exit(127);
    }
    int status = 0;
    ::waitpid(p, &status, 0);
    // WEXITSTATUS is meaningful only after a normal exit, so a child ended by a signal yields -1.
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }
  // The driver gets this same environment so its PortAudio capture reaches the private server.
  const std::vector<std::string>& env() const { return env_; }
  std::string log() const { return read_text(dir_ / "pulse.log"); }

 private:
  std::filesystem::path dir_;
  std::string socket_;
  std::vector<std::string> env_;
  // The pid is -1 before the fork and after ready() has reaped an exited server.
  pid_t pid_ = -1;
};

TEST(InvokeAudio, RealCaptureRecordsATonePlayedIntoAPrivatePulseAudioServer) {
  TempDir tmp;
  // The test fails rather than skips when the tools are absent, and the message names the setup
  // script.
  ASSERT_EQ(run_tool({"sh", "-c", "command -v pulseaudio && command -v paplay"}), 0)
      << "pulseaudio or paplay is not installed (scripts/setup installs them)";
  PrivatePulse pulse(tmp / "pulse");
  ASSERT_TRUE(pulse.ready()) << "the private PulseAudio server did not come up:\n" << pulse.log();

  // 1 kHz at half scale on both channels, long enough to outlast the capture's start-up.
  const double freq = 1000.0;
  // Four seconds of 48 kHz stereo is 48000 × 2 × 4 = 384000 samples, or 192000 frames.
  std::vector<std::int16_t> tone(48000 * 2 * 4);
  for (std::size_t i = 0; i < tone.size() / 2; ++i) {
    // The amplitude is 0.5 × 32767 ≈ 16383.5, and frame i is one 48000th of a second, so a 1000 Hz
    // period spans 48 frames.
    auto v = static_cast<std::int16_t>(
        std::lround(0.5 * 32767 * std::sin(2 * std::numbers::pi * freq * static_cast<double>(i) / 48000)));
    tone[2 * i] = tone[2 * i + 1] = v;
  }
  write_text(tmp / "tone.wav", encode_wav({2, 48000, 16, WavSampleFormat::Int}, tone));

  // The driver inherits the private Pulse variables plus its own HOME, which must exist before the
  // driver starts.
  std::vector<std::string> env = pulse.env();
  env.push_back("HOME=" + (tmp / "home").string());
  std::filesystem::create_directories(tmp / "home");
  InvokeSession d(env);
  auto session = new_session(d, tmp / "home");
  // fresh is true, so any earlier audio.wav would be archived and a new take started.
  Json start = d.call("start_recording", Json{{"fresh", true}});
  ASSERT_TRUE(start.contains("ok")) << start.dump() << "\n" << pulse.log();
  // The rate and channel count come from the device the backend opened, not from the tone, so
  // later steps use them instead of 48000 and 2.
  const auto rate = start["ok"]["sample_rate"].get<std::uint32_t>();
  const auto channels = start["ok"]["channels"].get<std::uint16_t>();
  EXPECT_GE(channels, 1u);
  EXPECT_LE(channels, 2u);
  // paplay returns once the tone has played, and the thread is joined at once, so playback
  // finishes before the wait below.
  std::thread player([&] { pulse.client({"paplay", "--device=tv_sink", (tmp / "tone.wav").string()}); });
  player.join();
  // The short wait lets the last captured blocks reach the file before stop.
  std::this_thread::sleep_for(300ms);
  Json stop = d.call("stop_recording");
  ASSERT_TRUE(stop.contains("ok")) << stop.dump();
  // The driver has exited before the file is read, so audio.wav is final.
  EXPECT_EQ(d.finish(), 0);

  // The tone must be in the file: find the loud stretch, then check its level and frequency.
  auto all = wav_samples(session / "audio.wav");
  std::vector<std::int32_t> left;
  // Samples are interleaved, so every channels-th sample starting at index 0 is the left channel.
  for (std::size_t i = 0; i < all.size(); i += channels) left.push_back(all[i]);
  // A window is 100 ms; at 48 kHz that is 4800 frames.
  const std::size_t win = rate / 10;
  std::size_t first = left.size(), last = 0;
  // Each window whose RMS is above 3000 counts as tone; first is the earliest loud window and last
  // is the end of the latest one, so the stretch spans all loud windows.
  for (std::size_t at = 0; at + win <= left.size(); at += win) {
    if (rms(left, at, at + win) > 3000) {
      first = std::min(first, at);
      last = at + win;
    }
  }
  // first < last only if at least one window was loud.
  ASSERT_LT(first, last) << "no tone in " << left.size() << " frames at " << rate << " Hz";
  // rate frames is one second, out of the four played.
  ASSERT_GE(last - first, rate) << "less than a second of tone";
  // One window is cut from each end so partly filled edge windows do not skew the frequency or
  // level.
  std::vector<std::int32_t> loud(left.begin() + static_cast<long>(first + win),
                                 left.begin() + static_cast<long>(last - win));
  // The frequency estimate from zero crossings must lie within 10 Hz of 1000.
  EXPECT_NEAR(zero_crossing_hz(loud, rate), freq, 10.0);
  // A sine's RMS is its amplitude over √2, here about 11585, and 20 % of it (about 2317) is
  // allowed.
  EXPECT_NEAR(rms(loud, 0, loud.size()), 0.5 * 32767 / std::sqrt(2.0), 0.2 * 0.5 * 32767 / std::sqrt(2.0));
}

}  // namespace
}  // namespace tessaverdin::audio::testing
