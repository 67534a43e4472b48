// Audio benchmarks.
//  (a) import: 1-hour MP3, FLAC and AAC files, generated with the ffmpeg CLI on first use, are
//      imported by our body and converted by `ffmpeg -i IN -ac 1 -c:a pcm_s16le OUT.wav`; each
//      runs in a child process so wall time and peak RSS are its own (best of three).
//  (b) recorder soak: two hours of 48 kHz stereo from the fake input, paced at --speed times
//      real time; checks that every delivered sample is in the file, in order, and reports the
//      input callback's p99 and the process's RSS along the way.
//
// Usage: tv_bench_audio [--work DIR] [--minutes N] [--soak-minutes N] [--speed X]
//                       [--skip-import] [--skip-soak]
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <string>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/import.hpp"
#include "audio/recorder.hpp"
#include "audio/recorder_state.hpp"
#include "audio/wav.hpp"
#include "platform/audio/fake_input.hpp"
#include "store/current_session.hpp"

namespace fs = std::filesystem;
using namespace tessaverdin;
using Clock = std::chrono::steady_clock;

namespace {

// Runs three kinds of jobs to compare costs: an import by this program's own code against an
// ffmpeg conversion, and a long recorder soak. For imports, run() forks and execs one command
// line, and wait4 reports that child's wall time, CPU time, peak RSS and exit code. best_of_both
// alternates this binary, re-entered through --import-child, with ffmpeg, and keep_best folds each
// result into a RunStats. bench_soak installs a fake audio input process-wide and records until
// the fake has delivered every sample. It then reads the WAV back, checks each value against the
// fake's ramp, and prints callback percentiles and RSS samples.
struct RunStats {
  double seconds = 0;
  double cpu_seconds = 0;  // user + system: what the run cost, whatever else the machine does
  long peak_kb = 0;
  int status = -1;
};

// Forks and execs argv, searching PATH for argv[0], and blocks until that child ends. Wall time
// starts before the fork, so it includes process start-up.
RunStats run(const std::vector<std::string>& argv) {
  const auto t0 = Clock::now();
  pid_t pid = ::fork();
  if (pid == 0) {
    std::vector<char*> args;
    for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
    args.push_back(nullptr);
    ::execvp(args[0], args.data());
    // Reached only if exec failed. _exit skips the child's atexit handlers and stdio flushing, and
    // the parent then sees status 127.
    _exit(127);
  }
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  RunStats s;
  s.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  // ru_maxrss is in kilobytes on Linux, and wait4 fills ru for this one child only.
  s.peak_kb = ru.ru_maxrss;
  // Adds user and system time from their seconds and microseconds fields. For example, 2 s 700000
  // us user plus 0 s 400000 us system gives 2 + 1.1 = 3.1 s.
  s.cpu_seconds = static_cast<double>(ru.ru_utime.tv_sec + ru.ru_stime.tv_sec) +
                  static_cast<double>(ru.ru_utime.tv_usec + ru.ru_stime.tv_usec) / 1e6;
  // A child that did not exit normally, for example one killed by a signal, is recorded as -1.
  s.status = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  return s;
}

// Folds one run into the best so far. A fresh best (status -1, seconds 1e30) is not taken as
// failed. Once a failed run is stored, every later run is ignored, so one failure marks the whole
// series. Seconds and CPU keep the minimum, while peak keeps the maximum over the runs.
void keep_best(RunStats& best, const RunStats& s) {
  if (best.status != 0 && best.seconds < 1e30) return;  // already failed
  if (s.status != 0) {
    best = s;
    return;
  }
  best.seconds = std::min(best.seconds, s.seconds);
  // Zero is read as "no CPU figure yet", so the first successful run's CPU time is taken as it is.
  best.cpu_seconds = best.cpu_seconds == 0 ? s.cpu_seconds : std::min(best.cpu_seconds, s.cpu_seconds);
  best.peak_kb = std::max(best.peak_kb, s.peak_kb);
  best.status = 0;
}

// Best of `n` runs of each, taken in turns, so that a change in the machine's load between the
// two does not decide the ratio.
std::pair<RunStats, RunStats> best_of_both(int n, const std::vector<std::string>& a,
                                           const std::vector<std::string>& b) {
  RunStats best_a, best_b;
  // 1e30 marks "no run yet": keep_best uses it to tell a fresh value from a stored failure, and
  // any real time is below it.
  best_a.seconds = best_b.seconds = 1e30;
  for (int i = 0; i < n; ++i) {
    keep_best(best_a, run(a));
    keep_best(best_b, run(b));
  }
  return {best_a, best_b};
}

// Current resident set from the second field of /proc/self/statm, counted in pages. With 4096-byte
// pages, 25600 pages gives 25600 * 4 = 102400 KB. If the file can't be read, resident stays 0 and
// so does the result.
long rss_kb() {
  std::ifstream f("/proc/self/statm");
  long pages = 0, resident = 0;
  f >> pages >> resident;
  return resident * (::sysconf(_SC_PAGESIZE) / 1024);
}

// Body of the --import-child process. Its return value becomes the exit status that run() reads: 0
// on success, 1 when the import throws Error, whose chain goes to stderr.
int import_child(const char* src, const char* dir) {
  try {
    audio::import_audio_file(src, dir);
    return 0;
  } catch (const Error& e) {
    std::fprintf(stderr, "import failed: %s\n", e.chain().c_str());
    return 1;
  }
}

void bench_import(const fs::path& work, int minutes, int rounds, const std::string& only) {
  // The running binary's own path, so each timed import is a fresh process of this same program.
  const std::string self = fs::read_symlink("/proc/self/exe").string();
  struct Kind {
    const char* ext;
    std::vector<std::string> codec;
  };
  const std::vector<Kind> kinds = {{"mp3", {"-c:a", "libmp3lame", "-b:a", "128k"}},
                                   {"flac", {"-c:a", "flac"}},
                                   {"m4a", {"-c:a", "aac", "-b:a", "128k"}}};
  std::printf("(a) import of %d-minute stereo 44.1 kHz files (best of %d, in turns; peak RSS of the process)\n",
              minutes, rounds);
  std::printf("%-6s %10s %10s %7s %10s %10s %7s %10s %10s\n", "file", "ours s", "ffmpeg s", "ratio", "ours cpu",
              "ffmpeg cpu", "ratio", "ours MB", "ffmpeg MB");
  for (const auto& k : kinds) {
    // --only picks one extension, for example "flac"; an empty value runs all three.
    if (!only.empty() && only != k.ext) continue;
    const fs::path src = work / fmt::format("lecture-{}min.{}", minutes, k.ext);
    // A source is generated only when missing, so later runs with the same work folder reuse it.
    if (!fs::exists(src)) {
      // A tone with a slow sweep and noise, so that lossy encoders have real work to do.
      std::vector<std::string> gen = {
          "ffmpeg",
          "-nostdin",
          "-y",
          "-loglevel",
          "error",
          "-f",
          "lavfi",
          "-i",
          fmt::format("sine=frequency=300:beep_factor=3:sample_rate=44100:duration={}", minutes * 60),
          "-f",
          "lavfi",
          "-i",
          fmt::format("anoisesrc=color=pink:amplitude=0.05:sample_rate=44100:duration={}", minutes * 60),
          "-filter_complex",
          "[0][1]amix=inputs=2,aformat=channel_layouts=stereo"};
      gen.insert(gen.end(), k.codec.begin(), k.codec.end());
      // Written under a .part name that still ends in the extension, so ffmpeg picks the container
      // from it and a half-written file never has the name fs::exists checks.
      gen.push_back((src.string() + ".part." + k.ext));
      if (run(gen).status != 0) {
        std::printf("%-6s could not generate the source\n", k.ext);
        continue;
      }
      fs::rename(src.string() + ".part." + k.ext, src);
    }
    const fs::path session = work / "session";
    // Each kind starts its imports from an empty session folder.
    fs::remove_all(session);
    fs::create_directories(session);
    const std::vector<std::string> ours_argv = {self, "--import-child", src.string(), session.string()};
    const std::vector<std::string> ref_argv = {"ffmpeg", "-nostdin", "-y",         "-loglevel",
                                               "error",  "-i",       src.string(), "-ac",
                                               "1",      "-c:a",     "pcm_s16le",  (work / "ffmpeg-out.wav").string()};
    auto [ours, ref] = best_of_both(rounds, ours_argv, ref_argv);
    if (ours.status != 0 || ref.status != 0) {
      std::printf("%-6s failed (ours %d, ffmpeg %d)\n", k.ext, ours.status, ref.status);
      continue;
    }
    // Ratios are ours over ffmpeg, so above 1 means ours took longer. For example, 12.0 s against
    // 8.0 s prints 1.50. Peaks are converted from KB to MB.
    std::printf("%-6s %10.2f %10.2f %7.2f %10.2f %10.2f %7.2f %10.1f %10.1f\n", k.ext, ours.seconds, ref.seconds,
                ours.seconds / ref.seconds, ours.cpu_seconds, ref.cpu_seconds, ours.cpu_seconds / ref.cpu_seconds,
                ours.peak_kb / 1024.0, ref.peak_kb / 1024.0);
    // Outputs are removed so that the work folder keeps only the generated sources between kinds.
    fs::remove_all(session);
    fs::remove(work / "ffmpeg-out.wav");
  }
}

// Records `minutes` of fake stereo through the real recorder, then checks the file. The fake is
// set as the process-wide input before start_recording and removed at the end.
void bench_soak(const fs::path& work, int minutes, double speed) {
  const fs::path session = work / "soak";
  fs::remove_all(session);
  fs::create_directories(session);
  store::CurrentSession current;
  audio::RecorderState recorder;
  store::set_current_session(current, session);
  platform::FakeScript s;
  s.config = {2, 48000, platform::SampleFormat::I16};
  s.generate = true;
  s.realtime = true;
  s.speed = speed;
  // 480 frames at 48000 Hz is 10 ms, so there are 100 blocks per second; that is the factor of 100
  // in blocks below.
  s.block_frames = 480;
  s.time_callbacks = true;
  // For example, 120 minutes gives 120 * 60 * 100 = 720000 blocks.
  const std::uint64_t blocks = static_cast<std::uint64_t>(minutes) * 60 * 100;
  s.stop_after_blocks = blocks;
  auto fake = std::make_shared<platform::FakeAudioInput>(s);
  platform::set_audio_input(fake);

  std::printf("(b) recorder soak: %d minutes of 48 kHz stereo, fake paced at %.0fx real time\n", minutes, speed);
  const auto t0 = Clock::now();
  audio::start_recording(current, recorder, true);
  // Counts interleaved samples: 720000 blocks * 480 frames * 2 channels = 691200000 for 120
  // minutes.
  const std::uint64_t total = blocks * 480 * 2;
  std::vector<long> rss;
  std::uint64_t next_mark = total / 10;
  // Polls every 100 ms. At most one RSS sample is taken per poll, once the delivered count has
  // reached the next tenth of the total.
  while (fake->samples_delivered() < total) {
    std::this_thread::sleep_for(std::chrono::milliseconds(100));
    if (fake->samples_delivered() >= next_mark) {
      rss.push_back(rss_kb());
      next_mark += total / 10;
    }
  }
  // A short wait after the last delivery before stopping, so the recorder has time to take in the
  // final blocks.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  audio::RecordingState st = audio::stop_recording(current, recorder);
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();

  // Every delivered sample, in order, in the file.
  audio::WavReader r = audio::WavReader::open(session / "audio.wav");
  std::vector<std::int32_t> buf(1 << 16);
  std::uint64_t k = 0, mismatches = 0;
  // Reads the file back 65536 samples at a time. k is the index into the whole interleaved stream,
  // so each value is compared with the ramp value at the same position, and k ends as the file's
  // sample count.
  while (std::size_t n = r.read_int(buf)) {
    for (std::size_t i = 0; i < n; ++i, ++k) {
      if (buf[i] != platform::fake_ramp_value(k)) ++mismatches;
    }
  }
  auto nanos = fake->callback_nanos();
  std::sort(nanos.begin(), nanos.end());
  // Nearest rank below: the index is p * (size - 1), truncated. With 1000 calls, p 0.99 gives
  // index 989, and p 1.0 gives the maximum. Nanoseconds are divided by 1000 to print microseconds,
  // and no calls gives 0.
  auto pct = [&](double p) {
    return nanos.empty() ? 0.0 : nanos[static_cast<std::size_t>(p * (nanos.size() - 1))] / 1000.0;
  };
  std::printf("  delivered %llu samples, file holds %llu, mismatches %llu, elapsed_ms %llu, wall %.1f s\n",
              static_cast<unsigned long long>(fake->samples_delivered()), static_cast<unsigned long long>(k),
              static_cast<unsigned long long>(mismatches), static_cast<unsigned long long>(st.elapsed_ms), secs);
  std::printf("  callback: %zu calls, p50 %.1f us, p99 %.1f us, max %.1f us\n", nanos.size(), pct(0.5), pct(0.99),
              pct(1.0));
  std::printf("  RSS at each tenth (MB):");
  for (long v : rss) std::printf(" %.1f", v / 1024.0);
  std::printf("\n");
  // Clears the process-wide input slot so the fake is not kept after the soak.
  platform::set_audio_input(nullptr);
  fs::remove_all(session);
}

}  // namespace

int main(int argc, char** argv) {
  // Checked before any option parsing, so the child started by run() goes straight to the import
  // and exits with its status.
  if (argc == 4 && std::strcmp(argv[1], "--import-child") == 0) return import_child(argv[2], argv[3]);
  fs::path work = fs::temp_directory_path() / "tessaverdin-bench-audio";
  int minutes = 60, soak_minutes = 120, rounds = 3;
  std::string only;
  double speed = 40;
  bool do_import = true, do_soak = true;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Takes the following argument as this option's value, or an empty string at the end of argv,
    // which stoi and stod reject by throwing.
    auto next = [&] { return i + 1 < argc ? std::string(argv[++i]) : std::string(); };
    if (a == "--work")
      work = next();
    else if (a == "--minutes")
      minutes = std::stoi(next());
    else if (a == "--soak-minutes")
      soak_minutes = std::stoi(next());
    else if (a == "--speed")
      speed = std::stod(next());
    else if (a == "--rounds")
      rounds = std::stoi(next());
    else if (a == "--only")
      only = next();
    else if (a == "--skip-import")
      do_import = false;
    else if (a == "--skip-soak")
      do_soak = false;
    else {
      std::fprintf(stderr, "unknown argument %s\n", a.c_str());
      // Exit status 2 marks a bad command line.
      return 2;
    }
  }
  fs::create_directories(work);
  if (do_import) bench_import(work, minutes, rounds, only);
  if (do_soak) bench_soak(work, soak_minutes, speed);
  return 0;
}
