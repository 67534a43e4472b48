// The scriptable fake input: devices, streams, the generator thread and the script's JSON form.
#include "platform/audio/fake_input.hpp"

#include <algorithm>
#include <atomic>
#include <cmath>
#include <cstring>
#include <numbers>
#include <thread>

#include "common/json.hpp"

namespace tessaverdin::platform {

// State shared by a FakeAudioInput and every device and stream it hands out; each holds a
// shared_ptr, so Shared stays alive while any of them does.
struct FakeAudioInput::Shared {
  mutable std::mutex lock;  // script, live, counters, nanos
  std::condition_variable cv;
  FakeScript script;
  // The handler of the most recently started stream; a stream's destructor clears it only while it
  // still points at that stream's handler.
  InputHandler* live = nullptr;
  // Lock order is deliver_lock first, then lock, as in the stream's destructor, push() and
  // deliver(); taking them the other way round could deadlock.
  std::mutex deliver_lock;  // held across each handler call; taken by a stream's teardown
  std::uint64_t started = 0;
  // Atomic so samples_delivered() can read it without taking the lock.
  std::atomic<std::uint64_t> delivered{0};
  std::vector<std::uint32_t> nanos;

  // Callers hold deliver_lock. When timed, only the handler call is measured and `lock` is taken
  // after it, so waiting for the lock is not counted; at most 1 << 24 durations are kept, and any
  // above UINT32_MAX nanoseconds (about 4.3 s) are clamped.
  void deliver(InputHandler& h, const void* data, std::size_t samples, bool timed) {
    if (timed) {
      auto t0 = std::chrono::steady_clock::now();
      h.on_block(data, samples);
      auto ns = std::chrono::duration_cast<std::chrono::nanoseconds>(std::chrono::steady_clock::now() - t0).count();
      std::lock_guard<std::mutex> g(lock);
      if (nanos.size() < (1u << 24)) {
        nanos.push_back(static_cast<std::uint32_t>(std::min<long long>(ns, UINT32_MAX)));
      }
    } else {
      h.on_block(data, samples);
    }
    delivered.fetch_add(samples, std::memory_order_relaxed);
  }
};

// Multiplies by 7, adds k >> 16, keeps the low 16 bits and reads them as signed: k = 1 gives 7, k
// = 65536 gives 1, and k = 65541 gives 36 where k = 5 gave 35, so each 65536-sample lap is offset
// by one from the one before.
std::int16_t fake_ramp_value(std::uint64_t k) noexcept {
  return static_cast<std::int16_t>(static_cast<std::uint16_t>(k * 7 + (k >> 16)));
}

// Integer formats carry v in their top bits: I8 keeps only the high byte, I32 puts v in the upper
// 16 bits over a filler of 0x1234, I64 scales by 2^48, and unsigned formats first add 32768. For
// example v = -1 becomes 32767 as U16 and 127 as U8; floats divide by 32768, so -32768 becomes
// -1.0.
void encode_fake_ramp(SampleFormat format, std::int16_t v, void* out) noexcept {
  const std::int32_t s = v;
  switch (format) {
    case SampleFormat::I8: {
      std::int8_t x = static_cast<std::int8_t>(s >> 8);
      std::memcpy(out, &x, 1);
      break;
    }
    case SampleFormat::I16: {
      std::int16_t x = v;
      std::memcpy(out, &x, 2);
      break;
    }
    case SampleFormat::I32: {
      // Casting to unsigned before the shift keeps a negative value from being left-shifted as a
      // signed integer.
      std::int32_t x = static_cast<std::int32_t>(static_cast<std::uint32_t>(s) << 16) | 0x1234;
      std::memcpy(out, &x, 4);
      break;
    }
    case SampleFormat::I64: {
      // Multiplied rather than shifted for the same reason; -32768 times 2^48 is exactly -2^63 and
      // still fits.
      std::int64_t x = static_cast<std::int64_t>(s) * (std::int64_t{1} << 48);
      std::memcpy(out, &x, 8);
      break;
    }
    case SampleFormat::U8: {
      std::uint8_t x = static_cast<std::uint8_t>((s >> 8) + 128);
      std::memcpy(out, &x, 1);
      break;
    }
    case SampleFormat::U16: {
      std::uint16_t x = static_cast<std::uint16_t>(s + 32768);
      std::memcpy(out, &x, 2);
      break;
    }
    case SampleFormat::U32: {
      std::uint32_t x = static_cast<std::uint32_t>(s + 32768) << 16;
      std::memcpy(out, &x, 4);
      break;
    }
    case SampleFormat::U64: {
      std::uint64_t x = static_cast<std::uint64_t>(s + 32768) << 48;
      std::memcpy(out, &x, 8);
      break;
    }
    case SampleFormat::F32: {
      float x = static_cast<float>(s) / 32768.0f;
      std::memcpy(out, &x, 4);
      break;
    }
    case SampleFormat::F64: {
      double x = static_cast<double>(s) / 32768.0;
      std::memcpy(out, &x, 8);
      break;
    }
  }
}

// Clamps to [-1, 1]; floats are written as the level itself, every other format as the level times
// 32767, rounded to a 16-bit value and passed through encode_fake_ramp, so 0.5 becomes 16384.
void encode_fake_level(SampleFormat format, double v, void* out) noexcept {
  v = std::clamp(v, -1.0, 1.0);
  switch (format) {
    case SampleFormat::F32: {
      float x = static_cast<float>(v);
      std::memcpy(out, &x, 4);
      return;
    }
    case SampleFormat::F64: std::memcpy(out, &v, 8); return;
    default: break;
  }
  encode_fake_ramp(format, static_cast<std::int16_t>(std::lround(std::clamp(v * 32767.0, -32768.0, 32767.0))), out);
}

namespace {

class FakeStream final : public InputStream {
 public:
  FakeStream(std::shared_ptr<FakeAudioInput::Shared> shared, FakeScript script, InputHandler& handler)
      : shared_(std::move(shared)), script_(std::move(script)), handler_(handler) {}

  // Stops and joins the generator first so it makes no further calls, then takes deliver_lock so a
  // push() already inside the handler finishes, and only then clears `live`, leaving a newer
  // stream's handler in place.
  ~FakeStream() override {
    quit_.store(true);
    if (generator_.joinable()) generator_.join();
    std::lock_guard<std::mutex> d(shared_->deliver_lock);
    std::lock_guard<std::mutex> g(shared_->lock);
    if (shared_->live == &handler_) shared_->live = nullptr;
  }

  // The delay and the scripted error come before `live` is set, so a stream whose start fails
  // never becomes live and wait_started keeps waiting.
  void start() override {
    if (script_.start_delay.count() > 0) std::this_thread::sleep_for(script_.start_delay);
    if (script_.start_error) throw Error(*script_.start_error);
    {
      std::lock_guard<std::mutex> g(shared_->lock);
      shared_->live = &handler_;
      ++shared_->started;
    }
    shared_->cv.notify_all();
    if (script_.generate) generator_ = std::thread([this] { generate(); });
  }

 private:
  // A zero channel count, block size or rate is treated as 1, and a speed of zero or less as 1.
  // For example 480 frames at 48000 Hz give a block time of 10 ms, or 5 ms at speed 2.
  void generate() {
    const std::size_t ch = std::max<std::size_t>(script_.config.channels, 1);
    const std::size_t bytes = sample_format_bytes(script_.config.format);
    const std::size_t frames = std::max<std::size_t>(script_.block_frames, 1);
    std::vector<unsigned char> block(frames * ch * bytes);
    const double rate = std::max<double>(script_.config.sample_rate, 1);
    const double speed = script_.speed > 0 ? script_.speed : 1.0;
    const auto block_time =
        std::chrono::nanoseconds(static_cast<long long>(1e9 * static_cast<double>(frames) / rate / speed));
    // The deadline advances by block_time from the start, so sleep_until keeps the average pace
    // even when one block runs late; without realtime, blocks go out as fast as the handler
    // returns.
    auto deadline = std::chrono::steady_clock::now();
    std::uint64_t frame = 0;
    std::uint64_t sample = 0;
    for (std::uint64_t n = 0; !quit_.load(std::memory_order_relaxed); ++n) {
      if (script_.realtime) {
        deadline += block_time;
        std::this_thread::sleep_until(deadline);
      }
      // Fires only at the block whose index equals vanish_after_blocks, so the error is reported
      // once, under deliver_lock like every handler call.
      if (script_.vanish_after_blocks && n == *script_.vanish_after_blocks) {
        std::lock_guard<std::mutex> d(shared_->deliver_lock);
        handler_.on_error(audio_text::kDeviceGone);
      }
      // After vanishing or stopping, the loop keeps running without delivering until the
      // destructor sets quit_; without realtime it sleeps 5 ms per turn instead of spinning.
      if ((script_.vanish_after_blocks && n >= *script_.vanish_after_blocks) ||
          (script_.stop_after_blocks && n >= *script_.stop_after_blocks)) {
        if (!script_.realtime) std::this_thread::sleep_for(std::chrono::milliseconds(5));
        continue;
      }
      unsigned char* p = block.data();
      // `frame` and `sample` keep counting across blocks, so the sine's phase and the ramp's
      // positions continue; with two channels, frame 0 carries samples 0 and 1.
      for (std::size_t f = 0; f < frames; ++f, ++frame) {
        double level = 0;
        // Computed once per frame, so every channel of a frame carries the same level; Silence
        // leaves it at 0.
        if (script_.signal == FakeScript::Signal::Sine) {
          level = script_.amplitude *
                  std::sin(2 * std::numbers::pi * script_.frequency * static_cast<double>(frame) / rate);
        }
        for (std::size_t c = 0; c < ch; ++c, ++sample, p += bytes) {
          if (script_.signal == FakeScript::Signal::Ramp) {
            encode_fake_ramp(script_.config.format, fake_ramp_value(sample), p);
          } else {
            encode_fake_level(script_.config.format, level, p);
          }
        }
      }
      // Held across the handler call, so a stream's teardown waits for a block in flight.
      std::lock_guard<std::mutex> d(shared_->deliver_lock);
      shared_->deliver(handler_, block.data(), frames * ch, script_.time_callbacks);
    }
  }

  std::shared_ptr<FakeAudioInput::Shared> shared_;
  FakeScript script_;
  InputHandler& handler_;
  std::atomic<bool> quit_{false};
  std::thread generator_;
};

// Keeps the script as it was when handed out; a later set_script does not change it.
class FakeDevice final : public InputDevice {
 public:
  FakeDevice(std::shared_ptr<FakeAudioInput::Shared> shared, FakeScript script)
      : shared_(std::move(shared)), script_(std::move(script)) {}
  InputConfig default_input_config() override {
    if (script_.config_error) throw Error(*script_.config_error);
    return script_.config;
  }
  std::unique_ptr<InputStream> build_input_stream(const InputConfig& config, InputHandler& handler) override {
    if (script_.build_error) throw Error(*script_.build_error);
    // The stream gets the configuration the caller asked for, which may differ from the announced
    // one, and generates samples in that format.
    FakeScript s = script_;
    s.config = config;
    return std::make_unique<FakeStream>(shared_, std::move(s), handler);
  }

 private:
  std::shared_ptr<FakeAudioInput::Shared> shared_;
  FakeScript script_;
};

// Maps a script's error name to the shared library text; after the 8-character "backend:" prefix
// the rest is the description, so "backend:xrun" gives "A backend-specific error has occurred:
// xrun". An unknown name fails the whole script.
std::string error_text_from_name(const std::string& name) {
  if (name == "device_gone") return audio_text::kDeviceGone;
  if (name == "stream_type") return audio_text::kStreamTypeNotSupported;
  if (name == "config") return audio_text::kConfigNotSupported;
  if (name == "invalid_argument") return audio_text::kInvalidArgument;
  if (name == "stream_id_overflow") return audio_text::kStreamIdOverflow;
  if (name == "stream_device_gone") return audio_text::kStreamDeviceGone;
  if (name.rfind("backend:", 0) == 0) return audio_text::backend_error(name.substr(8));
  throw Error("fake audio input: unknown error name " + name);
}

}  // namespace

// Keys left out keep FakeScript's defaults, except generate, which becomes true; time_callbacks
// has no key and stays false. A value of the wrong JSON type surfaces as an Error carrying the
// JSON library's message.
FakeScript parse_fake_script(std::string_view json) {
  Json j = parse_json(json);
  if (!j.is_object()) throw Error("fake audio input: the script must be a JSON object");
  FakeScript s;
  s.generate = true;
  try {
    if (j.contains("device")) s.has_device = j["device"].get<bool>();
    if (j.contains("channels")) s.config.channels = j["channels"].get<std::uint16_t>();
    if (j.contains("sample_rate")) s.config.sample_rate = j["sample_rate"].get<std::uint32_t>();
    if (j.contains("format")) {
      auto f = sample_format_from_name(j["format"].get<std::string>());
      if (!f) throw Error("fake audio input: unknown sample format");
      s.config.format = *f;
    }
    if (j.contains("config_error")) s.config_error = error_text_from_name(j["config_error"].get<std::string>());
    if (j.contains("build_error")) s.build_error = error_text_from_name(j["build_error"].get<std::string>());
    if (j.contains("start_error")) s.start_error = error_text_from_name(j["start_error"].get<std::string>());
    if (j.contains("generate")) s.generate = j["generate"].get<bool>();
    if (j.contains("block_frames")) s.block_frames = j["block_frames"].get<std::size_t>();
    if (j.contains("realtime")) s.realtime = j["realtime"].get<bool>();
    if (j.contains("speed")) s.speed = j["speed"].get<double>();
    if (j.contains("signal")) {
      std::string sig = j["signal"].get<std::string>();
      if (sig == "ramp")
        s.signal = FakeScript::Signal::Ramp;
      else if (sig == "sine")
        s.signal = FakeScript::Signal::Sine;
      else if (sig == "silence")
        s.signal = FakeScript::Signal::Silence;
      else
        throw Error("fake audio input: unknown signal " + sig);
    }
    if (j.contains("frequency")) s.frequency = j["frequency"].get<double>();
    if (j.contains("amplitude")) s.amplitude = j["amplitude"].get<double>();
    if (j.contains("stop_after_blocks")) s.stop_after_blocks = j["stop_after_blocks"].get<std::uint64_t>();
    if (j.contains("vanish_after_blocks")) s.vanish_after_blocks = j["vanish_after_blocks"].get<std::uint64_t>();
    if (j.contains("start_delay_ms"))
      s.start_delay = std::chrono::milliseconds(j["start_delay_ms"].get<std::uint64_t>());
  } catch (const nlohmann::json::exception& e) {
    throw Error(std::string("fake audio input: ") + e.what());
  }
  return s;
}

FakeAudioInput::FakeAudioInput(FakeScript script) : shared_(std::make_shared<Shared>()) {
  shared_->script = std::move(script);
  if (shared_->script.time_callbacks) {
    // Touched up front, so that keeping the timings does not show as growth in a memory figure.
    shared_->nanos.resize(1u << 20);
    shared_->nanos.clear();
  }
}

FakeAudioInput::~FakeAudioInput() = default;

// Each call returns a new device holding a copy of the current script, or none when the script
// says there is no device.
std::unique_ptr<InputDevice> FakeAudioInput::default_input_device() {
  std::lock_guard<std::mutex> g(shared_->lock);
  if (!shared_->script.has_device) return nullptr;
  return std::make_unique<FakeDevice>(shared_, shared_->script);
}

void FakeAudioInput::set_script(FakeScript script) {
  std::lock_guard<std::mutex> g(shared_->lock);
  shared_->script = std::move(script);
}

// Returns true at once if a stream is already live; it checks `live`, not `started`, so a stream
// that started and was destroyed before the call counts as not started.
bool FakeAudioInput::wait_started(std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(shared_->lock);
  return shared_->cv.wait_for(g, timeout, [&] { return shared_->live != nullptr; });
}

// deliver_lock is held for the whole call, so a stream's destructor cannot clear `live` and let
// its handler go away mid-call; timing follows the current script, not the stream's copy.
bool FakeAudioInput::push(const void* interleaved, std::size_t samples) {
  std::lock_guard<std::mutex> d(shared_->deliver_lock);
  InputHandler* h;
  bool timed;
  {
    std::lock_guard<std::mutex> g(shared_->lock);
    h = shared_->live;
    timed = shared_->script.time_callbacks;
  }
  if (h == nullptr) return false;
  shared_->deliver(*h, interleaved, samples, timed);
  return true;
}

bool FakeAudioInput::stream_live() const {
  std::lock_guard<std::mutex> g(shared_->lock);
  return shared_->live != nullptr;
}

std::uint64_t FakeAudioInput::streams_started() const {
  std::lock_guard<std::mutex> g(shared_->lock);
  return shared_->started;
}

std::uint64_t FakeAudioInput::samples_delivered() const { return shared_->delivered.load(); }

// Returns a copy taken under the lock.
std::vector<std::uint32_t> FakeAudioInput::callback_nanos() const {
  std::lock_guard<std::mutex> g(shared_->lock);
  return shared_->nanos;
}

}  // namespace tessaverdin::platform
