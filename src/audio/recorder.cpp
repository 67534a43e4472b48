// The recorder's commands, the per-take state shared with the capture thread and the input
// callback, and the capture thread itself.
#include "audio/recorder.hpp"

#include <cerrno>
#include <chrono>
#include <condition_variable>
#include <limits>
#include <mutex>
#include <system_error>
#include <thread>
#include <vector>

#include <fmt/format.h>

#include "audio/archive.hpp"
#include "audio/import.hpp"
#include "audio/sample_convert.hpp"
#include "audio/sample_ring.hpp"
#include "audio/wav.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/audio/audio_input.hpp"
#include "platform/file.hpp"
#include "store/events.hpp"

namespace tessaverdin::audio {

namespace {

using namespace std::chrono_literals;
using platform::SampleFormat;

constexpr auto kFlushInterval = 50ms;
constexpr auto kReadyTimeout = 5s;
constexpr double kRingSeconds = 2.5;

}  // namespace

// Everything one take shares between the command thread, the capture thread and the library's
// input thread. Lives as long as the longest of them (shared_ptr).
struct Take final : platform::InputHandler {
  std::filesystem::path session_dir;
  platform::InputConfig config;
  std::shared_ptr<std::atomic<bool>> stop_flag;
  std::shared_ptr<std::atomic<bool>> pause_flag;
  std::shared_ptr<std::atomic<std::uint64_t>> samples_written;
  std::unique_ptr<platform::InputDevice> device;
  std::unique_ptr<WavWriter> writer;  // the capture thread's once it runs
  bool new_file = false;
  std::uint64_t sample_limit = 0;  // samples_written never passes it (the WAV size limit)
  SampleRing ring;

  // Input callback state.
  std::atomic<bool> in_callback{false};
  std::atomic<bool> halted{false};  // write failure or size limit: blocks are dropped
  std::atomic<bool> limit_reached{false};
  std::atomic<std::uint64_t> dropped{0};

  // Start-up handshake with the command thread. After Ok the capture thread writes nothing until
  // the command thread has recorded the start and says Committed; Abandoned (a time-out, or a
  // start line that could not be written) ends the take before any sample reaches the file.
  enum class Ready { Waiting, Ok, Failed, Committed, Abandoned };
  std::mutex ready_lock;
  std::condition_variable ready_cv;
  Ready ready = Ready::Waiting;
  std::string ready_error;

  // The first failure that ended the capture early (reported by stop_recording).
  std::mutex failure_lock;
  std::optional<std::string> failure;

  // Set once, when the take stops being saved; the state readers copy it without the recorder
  // lock, which start_recording may hold for seconds.
  mutable std::mutex saving_lock;
  std::optional<SavingStopped> stopped_saving;

  // Wakes the capture thread from its wait between flushes, so that Stop is answered as soon as
  // the file is closed instead of at the next flush.
  std::mutex wake_lock;
  std::condition_variable wake_cv;

  explicit Take(std::size_t ring_samples) : ring(ring_samples) {}

  void on_block(const void* data, std::size_t n) noexcept override {
    in_callback.store(true);
    if (pause_flag->load() || halted.load(std::memory_order_relaxed) || n == 0) {
      in_callback.store(false);
      return;
    }
    const std::uint64_t have = samples_written->load(std::memory_order_relaxed);
    if (have + n > sample_limit) {
      limit_reached.store(true);
      halted.store(true);
      in_callback.store(false);
      return;
    }
    const auto* bytes = static_cast<const unsigned char*>(data);
    const std::size_t width = platform::sample_format_bytes(config.format);
    const bool ok = ring.try_write(n, [&](std::int16_t* dst, std::size_t first, std::size_t count) {
      convert_block(config.format, bytes + first * width, count, dst);
    });
    if (ok) {
      samples_written->fetch_add(n, std::memory_order_relaxed);
    } else {
      dropped.fetch_add(n, std::memory_order_relaxed);
    }
    in_callback.store(false);
  }

  void on_error(std::string_view text) noexcept override {
    try {
      log_line(fmt::format("audio input stream error: {}", text));
    } catch (...) {
    }
    // The stream has ended (the device went away): nothing more reaches the file, although the
    // take runs until it is stopped.
    stop_saving("device_gone", std::string(text), samples_written->load());
  }

  void stop_saving(std::string_view reason, std::string text, std::uint64_t saved_samples) noexcept {
    try {
      std::lock_guard<std::mutex> g(saving_lock);
      if (stopped_saving) return;
      stopped_saving = SavingStopped{std::string(reason), std::move(text),
                                     elapsed_ms_of(saved_samples, config.channels, config.sample_rate)};
    } catch (...) {
    }
  }

  std::optional<SavingStopped> saving() const {
    std::lock_guard<std::mutex> g(saving_lock);
    return stopped_saving;
  }

  // After pause_flag was set: once this returns, no callback can count another sample.
  void wait_callback_idle() const noexcept {
    while (in_callback.load()) std::this_thread::yield();
  }

  // Returns false when the starter gave up waiting; the thread must then leave the file alone.
  bool report_ready(std::optional<std::string> error) {
    std::lock_guard<std::mutex> g(ready_lock);
    if (ready == Ready::Abandoned) return false;
    if (error) {
      ready = Ready::Failed;
      ready_error = std::move(*error);
    } else {
      ready = Ready::Ok;
    }
    ready_cv.notify_all();
    return true;
  }

  // After a successful report_ready: whether the command thread went ahead with the take.
  bool wait_committed() {
    std::unique_lock<std::mutex> g(ready_lock);
    ready_cv.wait(g, [&] { return ready != Ready::Ok; });
    return ready == Ready::Committed;
  }

  // The command thread's side of the handshake once the capture thread has answered Ok.
  void decide(bool go) {
    std::lock_guard<std::mutex> g(ready_lock);
    ready = go ? Ready::Committed : Ready::Abandoned;
    ready_cv.notify_all();
  }

  void sleep_unless_stopped(std::chrono::milliseconds d) {
    std::unique_lock<std::mutex> g(wake_lock);
    wake_cv.wait_for(g, d, [&] { return stop_flag->load(); });
  }

  void request_stop() {
    {
      std::lock_guard<std::mutex> g(wake_lock);
      stop_flag->store(true);
    }
    wake_cv.notify_all();
  }

  void fail(std::string text) {
    {
      std::lock_guard<std::mutex> g(failure_lock);
      if (failure) return;
      failure = text;
    }
    halted.store(true);
    log_line("[recorder] " + text);
  }
};

namespace {

// What a failed write of audio.wav means for the student.
std::string_view write_failure_reason(int err) {
  switch (err) {
    case ENOSPC:
    case EDQUOT: return "disk_full";
    case EFBIG: return "file_size_limit";
    default: return "write_failed";
  }
}

std::string build_failure(const Take& t, const std::string& library_text) {
  return fmt::format("building the input stream: {} (sample_format={}, channels={}, rate={})", library_text,
                     platform::sample_format_name(t.config.format), t.config.channels, t.config.sample_rate);
}

// Runs one call on the take's writer. The first failure ends the file for good: the capture is
// halted and stop_recording reports it. The writer has already left the file valid and holding
// every whole frame that reached it.
template <class Step>
void write_step(Take& t, Step&& step) {
  if (!t.writer) return;  // the file already failed: the samples have nowhere to go
  try {
    step(*t.writer);
  } catch (const Error& e) {
    std::string text = fmt::format("recording stopped early: writing audio.wav: {}", e.chain());
    t.stop_saving(write_failure_reason(t.writer->failure_errno()), text, t.writer->samples_on_file());
    t.fail(std::move(text));
    t.writer->abandon();
    t.writer.reset();
  }
}

// Moves what the callback left in the ring into the file.
void drain(Take& t, std::vector<std::int16_t>& buf) {
  while (std::size_t n = t.ring.read(buf.data(), buf.size())) {
    write_step(t, [&](WavWriter& w) { w.write_samples(std::span<const std::int16_t>(buf.data(), n)); });
  }
}

void finish_file(Take& t) {
  write_step(t, [](WavWriter& w) { w.finalize(); });
  t.writer.reset();
}

// The callback refused a block that would pass the WAV size limit: the take ends there.
void note_size_limit(Take& t) {
  if (!t.limit_reached.load() || !t.writer) return;
  std::string text = fmt::format("recording stopped early: {}", kWavSizeLimitText);
  // Every sample counted fits: the block that would not was refused before it was counted.
  t.stop_saving("wav_size_limit", text, t.samples_written->load());
  t.fail(std::move(text));
}

// A take that never started: the file is left exactly as the writer found it.
void refuse_start(Take& t, std::string text) {
  t.writer->abandon();
  t.report_ready(std::move(text));
}

void capture_thread_main(std::shared_ptr<Take> take) noexcept {
  Take& t = *take;
  try {
    std::unique_ptr<platform::InputStream> stream;
    if (!capture_format_supported(t.config.format)) {
      log_line(fmt::format("unsupported input sample format {}", platform::sample_format_name(t.config.format)));
      refuse_start(t, build_failure(t, platform::audio_text::kConfigNotSupported));
      return;
    }
    try {
      stream = t.device->build_input_stream(t.config, t);
    } catch (const Error& e) {
      refuse_start(t, build_failure(t, e.text()));
      return;
    }
    try {
      stream->start();
    } catch (const Error& e) {
      stream.reset();
      refuse_start(t, fmt::format("starting the input stream: {}", e.text()));
      return;
    }
    // Blocks arriving until the decision wait in the ring, which holds seconds of audio.
    if (!t.report_ready(std::nullopt) || !t.wait_committed()) {
      stream.reset();
      t.writer->abandon();
      return;
    }

    std::vector<std::int16_t> buf(16384);
    std::uint64_t dropped_seen = 0;
    while (!t.stop_flag->load()) {
      t.sleep_unless_stopped(kFlushInterval);
      drain(t, buf);
      write_step(t, [](WavWriter& w) { w.flush(); });
      if (stream) stream->poll();
      if (std::uint64_t d = t.dropped.load(std::memory_order_relaxed); d != dropped_seen) {
        log_line(fmt::format("[recorder] dropped {} samples: writing fell behind the input", d - dropped_seen));
        dropped_seen = d;
      }
      note_size_limit(t);
      if (t.halted.load() && stream) {
        // The take is over in all but name: end the capture, keep the file valid, and wait for
        // stop_recording, which reports why.
        stream.reset();
        drain(t, buf);
        finish_file(t);
      }
    }
    stream.reset();  // waits for the library's thread to leave the callback
    drain(t, buf);
    note_size_limit(t);  // a stop right after the start may never have run the loop
    finish_file(t);
  } catch (...) {
    std::string text = describe_exception(std::current_exception());
    if (!t.report_ready(text)) return;
    t.stop_saving("write_failed", "recording stopped early: " + text, t.samples_written->load());
    t.fail("recording stopped early: " + text);
  }
}

struct Probe {
  bool has_metadata = false;
  std::uint64_t size = 0;
  bool readable = false;
  std::uint64_t samples = 0;
  WavShape shape;
};

Probe probe(const std::filesystem::path& path) {
  Probe p;
  platform::FileStatus st = platform::status(path);
  if (!st.exists()) return p;
  p.has_metadata = true;
  p.size = st.size;
  try {
    WavReader r = WavReader::open(path);
    p.readable = true;
    p.samples = r.total_samples();
    p.shape = r.shape();
  } catch (const Error&) {
  }
  return p;
}

RecordingState state_of(const ActiveRecording& a, bool paused) {
  return {true,          paused,     elapsed_ms_of(a.samples_written->load(), a.channels, a.sample_rate),
          a.sample_rate, a.channels, a.take ? a.take->saving() : std::nullopt};
}

Json event(std::string_view kind, std::uint64_t timestamp_ms) {
  Json j = Json::object();
  j["t"] = std::string(kind);
  j["timestamp_ms"] = timestamp_ms;
  return j;
}

void append_or_throw(const std::filesystem::path& dir, const Json& line) {
  try {
    store::append_event_line(dir, line);
  } catch (const Error& e) {
    throw Error(e.text());
  }
}

void publish_view(RecorderState& rec, std::shared_ptr<const RecordingView> v) {
  std::lock_guard<std::mutex> g(rec.view_lock);
  rec.view = std::move(v);
}

// Whether the take continues the existing file: same device settings and something to continue.
bool continues(const Probe& existing, const platform::InputConfig& config, bool fresh) {
  return !fresh && existing.readable && existing.samples >= 1 && existing.shape.sample_rate == config.sample_rate &&
         existing.shape.channels == config.channels && existing.shape.bits_per_sample == 16 &&
         existing.shape.sample_format == WavSampleFormat::Int;
}

// The file a take writes: audio.wav continued, or a new one with the previous take moved aside.
struct TakeFile {
  std::filesystem::path dir;
  bool append = false;
  std::optional<std::string> archived;  // where the previous take went
  std::unique_ptr<WavWriter> writer;

  // For a take that did not start. A continued file needs nothing: no sample was written to it.
  // The archived take comes back over the new file; without one, `remove_new` deletes the new
  // file (a late capture thread may still hold it, but never writes into it).
  void undo(bool remove_new) noexcept {
    if (append) return;
    const auto path = dir / kAudioFileName;
    if (archived) {
      if (int e = platform::rename_replace(dir / *archived, path)) {
        log_line(fmt::format("[recorder] could not move {} back: {}", *archived, os_error_text(e)));
      } else {
        log_line(fmt::format("[recorder] moved the previous take back from {}", *archived));
      }
    } else if (remove_new) {
      (void)platform::remove_file(path);
    }
  }
};

TakeFile open_take_file(const std::filesystem::path& dir, const Probe& existing, const WavShape& shape, bool append) {
  TakeFile f;
  f.dir = dir;
  f.append = append;
  const auto path = dir / kAudioFileName;
  if (append) {
    try {
      f.writer = std::make_unique<WavWriter>(WavWriter::append(path));
    } catch (const Error& e) {
      throw Error::showing_cause("appending to wav", e);
    }
    return f;
  }
  if (existing.has_metadata && existing.size > kWavHeaderSize) {
    try {
      f.archived = archive_audio(dir, std::chrono::system_clock::now());
      log_line(fmt::format("[recorder] archived previous take to {}", path_to_text(dir / *f.archived)));
    } catch (const Error& e) {
      log_line(fmt::format("[recorder] failed to archive previous audio.wav: {}", e.text()));
      throw Error::showing_cause("could not move the previous audio.wav aside", e);
    }
  }
  try {
    f.writer = std::make_unique<WavWriter>(WavWriter::create(path, shape));
  } catch (const Error& e) {
    f.undo(false);  // a writer that fails leaves no file of its own behind
    throw Error::showing_cause("creating wav", e);
  }
  return f;
}

std::shared_ptr<Take> make_take(const std::filesystem::path& dir, const platform::InputConfig& config,
                                std::unique_ptr<platform::InputDevice> device, TakeFile& file,
                                const ActiveRecording& a) {
  const double ring_samples =
      kRingSeconds * static_cast<double>(config.sample_rate) * std::max<std::uint16_t>(config.channels, 1);
  auto take = std::make_shared<Take>(static_cast<std::size_t>(std::min(ring_samples, double(1u << 28))));
  take->session_dir = dir;
  take->config = config;
  take->stop_flag = a.stop_flag;
  take->pause_flag = a.pause_flag;
  take->samples_written = a.samples_written;
  take->device = std::move(device);
  take->new_file = !file.append;
  take->sample_limit = file.writer->samples() + file.writer->remaining_samples();
  take->writer = std::move(file.writer);
  return take;
}

// Starts the capture thread and waits for its answer; throws (with the take file undone) when it
// fails or does not answer in time.
std::thread launch_capture(const std::shared_ptr<Take>& take, TakeFile& file) {
  std::thread thread;
  try {
    thread = std::thread(capture_thread_main, take);
  } catch (const std::system_error& e) {
    take->writer->abandon();
    file.undo(true);
    throw Error(fmt::format("could not start the audio thread: {}", e.code().message()));
  }
  std::unique_lock<std::mutex> rl(take->ready_lock);
  take->ready_cv.wait_for(rl, kReadyTimeout, [&] { return take->ready != Take::Ready::Waiting; });
  if (take->ready == Take::Ready::Waiting) {
    take->ready = Take::Ready::Abandoned;
    take->stop_flag->store(true);
    rl.unlock();
    thread.detach();
    file.undo(false);
    throw Error("audio thread did not start within 5s");
  }
  if (take->ready == Take::Ready::Failed) {
    std::string text = take->ready_error;
    rl.unlock();
    thread.detach();
    file.undo(true);
    throw Error(text);
  }
  return thread;
}

Json start_line(bool append, std::uint64_t elapsed, const platform::InputConfig& config) {
  if (append) return event("recording_resume", elapsed);
  Json j = event("recording_start", 0);
  j["sample_rate"] = config.sample_rate;
  j["channels"] = config.channels;
  j["sample_format"] = std::string(platform::sample_format_name(config.format));
  return j;
}

}  // namespace

OrderedJson RecordingState::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["is_recording"] = is_recording;
  j["is_paused"] = is_paused;
  j["elapsed_ms"] = elapsed_ms;
  j["sample_rate"] = sample_rate;
  j["channels"] = channels;
  j["stopped_saving"] = stopped_saving ? stopped_saving->to_json() : OrderedJson(nullptr);
  return j;
}

OrderedJson SavingStopped::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["reason"] = reason;
  j["text"] = text;
  j["saved_ms"] = saved_ms;
  return j;
}

OrderedJson AudioInfo::to_json() const {
  OrderedJson j = OrderedJson::object();
  j["exists"] = exists;
  j["duration_ms"] = duration_ms;
  j["sample_rate"] = sample_rate;
  j["channels"] = channels;
  return j;
}

std::uint64_t elapsed_ms_of(std::uint64_t samples, std::uint16_t channels, std::uint32_t rate) noexcept {
  const std::uint64_t frames = samples / std::max<std::uint64_t>(channels, 1);
  const std::uint64_t ms = frames > std::numeric_limits<std::uint64_t>::max() / 1000
                               ? std::numeric_limits<std::uint64_t>::max()
                               : frames * 1000;
  return ms / std::max<std::uint64_t>(rate, 1);
}

RecordingState start_recording(const store::CurrentSession& session, RecorderState& rec, bool fresh) {
  const auto dir = store::current_session_snapshot(session);
  if (!dir) throw Error("no active session — create one first");
  std::unique_lock<std::mutex> lock(rec.lock);
  if (rec.active) throw Error("already recording");
  if (import_in_progress()) throw Error(kImportRunningText);

  const Probe existing = probe(*dir / kAudioFileName);
  auto device = platform::audio_input()->default_input_device();
  if (!device) throw Error("no default input device");
  platform::InputConfig config;
  try {
    config = device->default_input_config();
  } catch (const Error& e) {
    throw Error::showing_cause("reading the default input configuration", e);
  }
  const bool append = continues(existing, config, fresh);
  const WavShape shape{config.channels, config.sample_rate, 16, WavSampleFormat::Int};
  TakeFile file = open_take_file(*dir, existing, shape, append);
  const std::uint64_t start_samples = file.writer->samples();

  ActiveRecording a;
  a.samples_written->store(start_samples);
  a.sample_rate = config.sample_rate;
  a.channels = config.channels;
  auto take = make_take(*dir, config, std::move(device), file, a);
  std::thread thread = launch_capture(take, file);

  // The start is recorded before the capture thread writes its first sample: a take whose start
  // cannot be recorded is stopped, and the folder is put back as it was.
  const std::uint64_t elapsed = elapsed_ms_of(start_samples, config.channels, config.sample_rate);
  try {
    append_or_throw(*dir, start_line(append, elapsed, config));
  } catch (...) {
    take->decide(false);
    thread.join();
    file.undo(true);
    throw;
  }
  take->decide(true);

  a.capture_thread = std::move(thread);
  a.take = take;
  auto view = std::make_shared<RecordingView>();
  view->take = take;
  view->pause_flag = a.pause_flag;
  view->samples_written = a.samples_written;
  view->sample_rate = a.sample_rate;
  view->channels = a.channels;
  rec.active = std::move(a);
  publish_view(rec, view);
  return {true, false, elapsed, config.sample_rate, config.channels};
}

RecordingState stop_recording(const store::CurrentSession& session, RecorderState& rec) {
  (void)store::require_current_session(session);
  std::optional<ActiveRecording> a;
  std::uint64_t elapsed = 0;
  {
    std::lock_guard<std::mutex> lock(rec.lock);
    if (!rec.active) throw Error("not recording");
    a = std::move(rec.active);
    rec.active.reset();
    a->take->request_stop();
    elapsed = elapsed_ms_of(a->samples_written->load(), a->channels, a->sample_rate);
  }
  if (a->capture_thread && a->capture_thread->joinable()) a->capture_thread->join();
  rec.last_elapsed_ms.store(elapsed, std::memory_order_relaxed);
  rec.last_sample_rate.store(a->sample_rate, std::memory_order_relaxed);
  rec.last_channels.store(a->channels, std::memory_order_relaxed);
  publish_view(rec, nullptr);

  auto take = a->take;
  append_or_throw(take->session_dir, event("recording_stop", elapsed));
  {
    std::lock_guard<std::mutex> g(take->failure_lock);
    if (take->failure) throw Error(*take->failure);
  }
  return {false, false, elapsed, a->sample_rate, a->channels};
}

RecordingState pause_recording(const store::CurrentSession& session, RecorderState& rec) {
  (void)store::require_current_session(session);
  std::lock_guard<std::mutex> lock(rec.lock);
  if (!rec.active) throw Error("not recording");
  auto take = rec.active->take;
  if (rec.active->pause_flag->exchange(true)) throw Error("already paused");
  take->wait_callback_idle();
  const RecordingState s = state_of(*rec.active, true);
  try {
    append_or_throw(take->session_dir, event("recording_pause", s.elapsed_ms));
  } catch (...) {
    rec.active->pause_flag->store(false);  // a pause the log does not know of would be a silent gap
    throw;
  }
  return state_of(*rec.active, true);
}

RecordingState resume_recording(const store::CurrentSession& session, RecorderState& rec) {
  (void)store::require_current_session(session);
  std::lock_guard<std::mutex> lock(rec.lock);
  if (!rec.active) throw Error("not recording");
  auto take = rec.active->take;
  // Only this command and pause change the flag, under the recorder lock: the line is written
  // while the take is still paused, so a refused resume has recorded nothing.
  if (!rec.active->pause_flag->load()) throw Error("not paused");
  const RecordingState s = state_of(*rec.active, false);
  append_or_throw(take->session_dir, event("recording_resume", s.elapsed_ms));
  rec.active->pause_flag->store(false);
  return s;
}

RecordingState recording_state(RecorderState& rec) noexcept {
  std::shared_ptr<const RecordingView> v;
  {
    std::lock_guard<std::mutex> g(rec.view_lock);
    v = rec.view;
  }
  if (v) {
    RecordingState s{true, v->pause_flag->load(),
                     elapsed_ms_of(v->samples_written->load(), v->channels, v->sample_rate), v->sample_rate,
                     v->channels};
    try {
      s.stopped_saving = v->take->saving();
    } catch (...) {
    }
    return s;
  }
  return {false, false, rec.last_elapsed_ms.load(std::memory_order_relaxed),
          static_cast<std::uint32_t>(rec.last_sample_rate.load(std::memory_order_relaxed)),
          static_cast<std::uint16_t>(rec.last_channels.load(std::memory_order_relaxed))};
}

std::uint64_t current_time_ms(RecorderState& rec) noexcept { return recording_state(rec).elapsed_ms; }

AudioInfo audio_info(const store::CurrentSession& session) {
  const auto path = store::require_current_session(session) / kAudioFileName;
  AudioInfo info;
  platform::FileStatus st = platform::status(path);
  info.exists = st.exists() && st.size > kWavHeaderSize;
  try {
    WavReader r = WavReader::open(path);
    info.duration_ms = r.duration_ms();
    info.sample_rate = r.shape().sample_rate;
    info.channels = r.shape().channels;
  } catch (const Error&) {
  }
  return info;
}

Json take_event_line(std::string_view kind, std::uint64_t timestamp_ms) { return event(kind, timestamp_ms); }

Json take_start_line(const platform::InputConfig& config) { return start_line(false, 0, config); }

}  // namespace tessaverdin::audio
