// tv_bench_transcription: wall time of our local worker against whisper.cpp's own whisper-cli on
// the same generated model and the same 16 kHz mono WAV, with identical settings (greedy,
// best_of 1, flash attention off, no GPU, English, the same thread count); and the peak memory
// of preparing a two-hour 48 kHz stereo recording, above what the model itself takes.
//
//   tv_bench_transcription [--whisper-cli PATH] [--threads N] [--minutes M] [--runs R]
//                          [--hours H] [--work DIR] [--skip-speed] [--skip-memory] [--full]
#include <fcntl.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <functional>
#include <string>
#include <vector>

#include "audio/wav.hpp"
#include "common/event_sink.hpp"
#include "support/ggml_model_gen.hpp"
#include "transcription/local.hpp"
#include "transcription/wav_source.hpp"

using namespace tessaverdin;
namespace fs = std::filesystem;

namespace {

// Settings for one invocation, filled from the command line by main; with no flags, a 4-minute
// speed test is repeated 3 times on 4 threads and the memory test prepares 2 hours of audio, all
// under /tmp/tv-bench-transcription.
struct Options {
  std::string whisper_cli;
  int threads = 4;
  double minutes = 4;
  int runs = 3;
  double hours = 2;
  fs::path work = "/tmp/tv-bench-transcription";
  bool speed = true;
  bool memory = true;
  bool full = false;  // also a whole transcription of the long file (minutes)
};

// Seconds on the monotonic clock; steady_clock's epoch is unspecified, so only the difference
// between two calls means anything.
double now_s() { return std::chrono::duration<double>(std::chrono::steady_clock::now().time_since_epoch()).count(); }

// Speech-like test signal: a few drifting tones with noise, written as 16-bit PCM in blocks.
void write_wav(const fs::path& p, std::uint16_t channels, std::uint32_t rate, double seconds) {
  // Samples are 16-bit integers, so a frame takes 2 bytes per channel (4 for stereo); the memory
  // section's expected file size relies on this.
  auto w = audio::WavWriter::create(p, {channels, rate, 16, audio::WavSampleFormat::Int});
  // Truncated toward zero; for example, 4 minutes at 16 kHz is 240 × 16000 = 3,840,000 frames.
  const std::uint64_t frames = static_cast<std::uint64_t>(seconds * rate);
  std::vector<std::int16_t> block;
  std::uint32_t noise = 12345;
  // Writes at most 4096 frames per block, so memory stays the same for any duration; the inner
  // loop advances f, so the last block may be shorter.
  for (std::uint64_t f = 0; f < frames;) {
    block.clear();
    for (int k = 0; k < 4096 && f < frames; ++k, ++f) {
      const double t = static_cast<double>(f) / rate;
      // A linear congruential generator with the fixed seed above, so every run writes the same
      // samples; unsigned arithmetic wraps modulo 2^32.
      noise = noise * 1664525u + 1013904223u;
      // noise >> 8 keeps 24 bits, so dividing by 2^24 gives [0, 1) and the term lies in ±0.025;
      // the peak |v| is 0.3 + 0.15 + 0.025 = 0.475, or 9500 after scaling by 20000, so the int16
      // cast never overflows.
      double v = 0.3 * std::sin(2 * M_PI * (180 + 40 * std::sin(t)) * t) + 0.15 * std::sin(2 * M_PI * 720 * t) +
                 0.05 * (static_cast<double>(noise >> 8) / 16777216.0 - 0.5);
      // The same value goes to every channel, interleaved, so a stereo file holds two identical
      // channels.
      for (std::uint16_t c = 0; c < channels; ++c) block.push_back(static_cast<std::int16_t>(v * 20000));
    }
    w.write_samples(block);
  }
  w.finalize();
}

// Runs `fn` in a child process; returns its value and the child's peak RSS in KiB.
std::pair<double, long> in_child(const std::function<double()>& fn) {
  // The pipe carries the child's double back to the parent, because a forked child shares no
  // memory with it.
  int p[2];
  if (::pipe(p) != 0) std::exit(1);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(p[0]);
    // Stays -1 if fn throws, and the parent sees -1 as the result.
    double v = -1;
    try {
      v = fn();
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
    }
    // _exit skips atexit handlers and stdio flushing, so buffers the child inherited from the
    // parent are not written a second time.
    if (::write(p[1], &v, sizeof v) != sizeof v) _exit(1);
    _exit(0);
  }
  ::close(p[1]);
  double v = -1;
  // A child that dies before writing gives a short read, and the result becomes -1.
  if (::read(p[0], &v, sizeof v) != sizeof v) v = -1;
  ::close(p[0]);
  // wait4 both reaps the child and fills its rusage; on Linux ru_maxrss is the peak resident size
  // in KiB, so each measurement run in its own child gets its own peak.
  int status = 0;
  rusage ru{};
  ::wait4(pid, &status, 0, &ru);
  return {v, ru.ru_maxrss};
}

// Builds a session folder under a private HOME, with the audio copied in as audio.wav and the
// model named through the environment, and times only the transcribe_local call.
double run_ours(const Options& o, const fs::path& model, const fs::path& wav) {
  const fs::path home = o.work / "home";
  const fs::path session = home / "Tessaverdin" / "bench" / "s";
  fs::create_directories(session);
  // Removing the earlier events makes each run start from the same session; fs::remove does not
  // fail when the file is absent.
  fs::remove(session / "events.jsonl");
  fs::copy_file(wav, session / "audio.wav", fs::copy_options::overwrite_existing);
  ::setenv("HOME", home.c_str(), 1);
  ::setenv("TESSAVERDIN_WHISPER_MODEL", model.c_str(), 1);
  // The engine is made before the clock starts, so its construction is not timed.
  auto engine = transcription::make_whisper_cpp_engine(o.threads);
  NullEventSink sink;
  // Never set, so a run is never stopped early.
  std::atomic<bool> cancel{false};
  // The worker's own stderr lines are not part of the figure.
  int saved = ::dup(2);
  int devnull = ::open("/dev/null", O_WRONLY);
  ::dup2(devnull, 2);
  // The timed span holds only transcribe_local; the copying, the engine creation and the stderr
  // redirection all happen outside it.
  double t0 = now_s();
  try {
    transcription::transcribe_local(sink, session, cancel, *engine);
  } catch (const Error&) {
    // Random weights may produce no usable text; the work done is the same.
  }
  // Taken whether or not an Error was thrown.
  double t = now_s() - t0;
  ::dup2(saved, 2);
  ::close(saved);
  ::close(devnull);
  return t;
}

// Times whisper-cli from fork to exit, so process start-up and the CLI's own model loading count
// toward its figure.
double run_cli(const Options& o, const fs::path& model, const fs::path& wav) {
  const std::string threads = std::to_string(o.threads);
  std::vector<std::string> args = {o.whisper_cli, "-m", model.string(), "-f", wav.string(), "-t",  threads, "-l", "en",
                                   "-bo",         "1",  "-bs",          "1",  "-nfa",       "-ng", "-np"};
  double t0 = now_s();
  pid_t pid = ::fork();
  if (pid == 0) {
    // The child discards both stdout and stderr.
    int devnull = ::open("/dev/null", O_WRONLY);
    ::dup2(devnull, 1);
    ::dup2(devnull, 2);
    std::vector<char*> argv;
    // execv wants mutable char*; data() on a non-const std::string gives one, and args lives until
    // the exec replaces the process.
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execv(argv[0], argv.data());
    // Reached only when execv fails; status 127 then fails the check below. execv does no PATH
    // search, so --whisper-cli must be a path.
    _exit(127);
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double t = now_s() - t0;
  // A signal death or a non-zero exit gives -1 instead of a time.
  if (!WIFEXITED(status) || WEXITSTATUS(status) != 0) {
    std::fprintf(stderr, "whisper-cli failed (status %d)\n", status);
    return -1;
  }
  return t;
}

// Sorts a copy. With an even count it returns the upper of the two middle values, so {1, 2, 3, 4}
// gives 3; the vector must not be empty.
double median(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

}  // namespace

int main(int argc, char** argv) {
  Options o;
  for (int i = 1; i < argc; ++i) {
    std::string a = argv[i];
    // Returns the next argument and moves past it, or "" when the flag is last; atoi and atof of
    // "" give 0.
    auto next = [&]() -> std::string { return i + 1 < argc ? argv[++i] : ""; };
    if (a == "--whisper-cli")
      o.whisper_cli = next();
    else if (a == "--threads")
      o.threads = std::atoi(next().c_str());
    else if (a == "--minutes")
      o.minutes = std::atof(next().c_str());
    else if (a == "--runs")
      o.runs = std::atoi(next().c_str());
    else if (a == "--hours")
      o.hours = std::atof(next().c_str());
    else if (a == "--work")
      o.work = next();
    else if (a == "--skip-speed")
      o.speed = false;
    else if (a == "--skip-memory")
      o.memory = false;
    else if (a == "--full")
      o.full = true;
    else {
      std::fprintf(stderr, "unknown option %s\n", a.c_str());
      return 2;
    }
  }
  ::setenv("GGML_NO_BACKTRACE", "1", 1);
  // Line buffering prints each result as soon as it is written, even when stdout is a pipe or
  // file.
  std::setvbuf(stdout, nullptr, _IOLBF, 0);
  fs::create_directories(o.work);
  const fs::path model = o.work / "model-384x4.bin";
  testing::GgmlModelSpec shape;
  shape.n_audio_state = shape.n_text_state = 384;
  shape.n_audio_head = shape.n_text_head = 6;
  shape.n_audio_layer = shape.n_text_layer = 4;
  shape.n_text_ctx = 32;
  // A decoder that always picks one word emits one segment per 30-second window, so both
  // programs do the same number of encoder and decoder passes (random weights would let each
  // seek differently through the audio).
  shape.favoured_token = 1000;
  // Rewritten on every invocation; the size is printed in decimal megabytes.
  testing::write_ggml_model(model, shape);
  std::printf("model: generated, n_audio_state 384, 4+4 layers, n_text_ctx 32 (%.1f MB)\n",
              static_cast<double>(fs::file_size(model)) / 1e6);

  if (o.speed) {
    const fs::path wav = o.work / "speech-16k-mono.wav";
    // The WAV is also regenerated each time; minutes × 60 gives the duration in seconds.
    write_wav(wav, 1, 16000, o.minutes * 60);
    std::printf("audio: %.1f min, 16 kHz mono; threads: %d; runs: %d\n", o.minutes, o.threads, o.runs);
    std::vector<double> ours, cli;
    // Alternating the two programs within each round spreads any change in machine load over both
    // series.
    for (int r = 0; r < o.runs; ++r) {
      ours.push_back(run_ours(o, model, wav));
      if (!o.whisper_cli.empty()) cli.push_back(run_cli(o, model, wav));
    }
    const double m_ours = median(ours);
    std::printf("ours (transcribe_local): median %.2f s, best %.2f s\n", m_ours,
                *std::min_element(ours.begin(), ours.end()));
    if (!cli.empty()) {
      const double m_cli = median(cli);
      std::printf("whisper-cli:            median %.2f s, best %.2f s\n", m_cli,
                  *std::min_element(cli.begin(), cli.end()));
      // Below 1 means transcribe_local was faster than whisper-cli.
      std::printf("ratio ours / whisper-cli: %.3f (target <= 1.05)\n", m_ours / m_cli);
    } else {
      std::printf("whisper-cli: not given (--whisper-cli PATH)\n");
    }
  }

  if (o.memory) {
    const fs::path long_wav = o.work / "lecture-48k-stereo.wav";
    // Assumes a 44-byte header plus 4 bytes per 16-bit stereo frame; 2 hours gives 7200 × 48000 =
    // 345,600,000 frames, or 1,382,400,044 bytes.
    const std::uint64_t want_bytes = 44 + static_cast<std::uint64_t>(o.hours * 3600 * 48000) * 4;
    std::error_code ec;
    // The error_code form does not throw on a missing file and returns (uintmax_t)-1, which never
    // matches, so the file is written; a file of the right size is reused.
    if (fs::file_size(long_wav, ec) != want_bytes) write_wav(long_wav, 2, 48000, o.hours * 3600);
    // Returns a measuring function: it loads the model and creates a state, and with prepare set
    // it also reads the whole prepared long file chunk by chunk and returns the sample count; it
    // captures locals of main by reference, which outlive every in_child call.
    auto engine_then = [&](bool prepare) {
      return [&, prepare]() -> double {
        auto engine = transcription::make_whisper_cpp_engine(o.threads);
        auto m = engine->load(model);
        auto st = m->create_state();
        if (!prepare) return 0;
        auto audio = transcription::prepare_wav(audio::WavReader::open(long_wav), transcription::Preparation::Local);
        std::vector<float> chunk(transcription::kLocalChunkSamples);
        // The loop ends when read returns 0 samples.
        double n = 0;
        while (std::size_t got = audio.read(chunk)) n += static_cast<double>(got);
        return n;
      };
    };
    // The model-plus-state peak, subtracted below to give what preparation adds.
    auto [zero, rss_model] = in_child(engine_then(false));
    (void)zero;
    // Run in a separate child, so its peak is not lifted by the previous measurement.
    auto [samples, rss_prep] = in_child(engine_then(true));
    // The same preparation with no model loaded.
    auto [prep_only_n, rss_prep_only] = in_child([&]() -> double {
      auto audio = transcription::prepare_wav(audio::WavReader::open(long_wav), transcription::Preparation::Local);
      std::vector<float> chunk(transcription::kLocalChunkSamples);
      double n = 0;
      while (std::size_t got = audio.read(chunk)) n += static_cast<double>(got);
      return n;
    });
    // A child that does nothing, as the floor of the process itself.
    auto [base_n, rss_base] = in_child([]() -> double { return 0; });
    (void)base_n;
    (void)prep_only_n;
    std::printf("memory: %.1f h of 48 kHz stereo (%.2f GB file) prepared to %.0f samples\n", o.hours,
                static_cast<double>(want_bytes) / 1e9, samples);
    std::printf("peak RSS, model + state loaded:           %7.1f MB\n", rss_model / 1024.0);
    std::printf("peak RSS, model + state + preparation:    %7.1f MB (+%.1f MB, target <= 100 MB)\n", rss_prep / 1024.0,
                (rss_prep - rss_model) / 1024.0);
    std::printf("peak RSS, preparation alone:              %7.1f MB (process baseline %.1f MB)\n",
                rss_prep_only / 1024.0, rss_base / 1024.0);
    if (o.full) {
      // The child's run_ours copies the whole long file into the session before timing; the value
      // returned is the transcription time in seconds.
      auto [secs, rss_full] = in_child([&]() -> double { return run_ours(o, model, long_wav); });
      std::printf("peak RSS, whole transcription of the file: %7.1f MB (+%.1f MB over the model, %.0f s)\n",
                  rss_full / 1024.0, (rss_full - rss_model) / 1024.0, secs);
    }
  }
  return 0;
}
