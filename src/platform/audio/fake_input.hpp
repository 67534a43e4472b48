// A scriptable AudioInput for tests and benchmarks. It announces whatever device configuration
// the script names (any channel count, rate and sample format, also the ones the recorder
// refuses), fails at the step the script names with the library text it names, and delivers
// blocks either from a thread of its own (generated signal, in real time or as fast as the
// handler takes them) or from the test's thread through push().
//
// The desktop and headless programs use it instead of PortAudio when the environment variable
// TESSAVERDIN_FAKE_AUDIO_INPUT holds a script as JSON, for example
//   {"channels":2,"sample_rate":48000,"format":"F32","signal":"sine","frequency":440}
// Keys (all optional): device (bool), channels, sample_rate, format ("I8" ... "F64"),
// config_error / build_error / start_error (an error name: "device_gone", "stream_type",
// "config", "invalid_argument", "stream_id_overflow", "stream_device_gone", or
// "backend:<description>"), generate (bool, default true), block_frames, realtime (bool), speed,
// signal ("ramp", "sine", "silence"), frequency, amplitude, stop_after_blocks,
// vanish_after_blocks (then a device-gone stream error and silence), start_delay_ms.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "platform/audio/audio_input.hpp"

namespace tessaverdin::platform {

struct FakeScript {
  enum class Signal { Ramp, Sine, Silence };
  bool has_device = true;
  InputConfig config{2, 48000, SampleFormat::I16};
  std::optional<std::string> config_error;  // library texts thrown at that step
  std::optional<std::string> build_error;
  std::optional<std::string> start_error;
  bool generate = false;  // deliver from a thread of the fake's own after start()
  std::size_t block_frames = 480;
  bool realtime = true;
  double speed = 1.0;  // with realtime: blocks come this many times faster than real time
  Signal signal = Signal::Ramp;
  double frequency = 440.0;
  double amplitude = 0.5;
  std::optional<std::uint64_t> stop_after_blocks;
  std::optional<std::uint64_t> vanish_after_blocks;
  std::chrono::milliseconds start_delay{0};
  bool time_callbacks = false;  // keep each handler call's duration (benchmarks)
};

// Parses the environment variable's JSON form (generate defaults to true there). Throws Error.
FakeScript parse_fake_script(std::string_view json);

// Sample k of the generated ramp, as a 16-bit value: it counts up and wraps, so every sample of a
// recording can be checked against its position.
std::int16_t fake_ramp_value(std::uint64_t k) noexcept;
// Writes a 16-bit value in `format` so that the recorder's conversion gives it back exactly
// (integer formats; floats as v / 32768, which the 32767 scaling brings back to within one).
void encode_fake_ramp(SampleFormat format, std::int16_t v, void* out) noexcept;
// Writes a level in [-1, 1] in `format`.
void encode_fake_level(SampleFormat format, double v, void* out) noexcept;

class FakeAudioInput final : public AudioInput, public std::enable_shared_from_this<FakeAudioInput> {
 public:
  explicit FakeAudioInput(FakeScript script);
  ~FakeAudioInput() override;

  std::unique_ptr<InputDevice> default_input_device() override;

  // Changes the script for devices handed out from now on.
  void set_script(FakeScript script);

  // Test side. Waits until a stream has started; false on time-out.
  bool wait_started(std::chrono::milliseconds timeout);
  // Calls the live stream's handler on this thread; false when no stream is live.
  bool push(const void* interleaved, std::size_t samples);
  bool stream_live() const;
  // Streams started so far, and samples handed to handlers by the generator and push().
  std::uint64_t streams_started() const;
  std::uint64_t samples_delivered() const;
  // Handler call durations in nanoseconds (only with time_callbacks).
  std::vector<std::uint32_t> callback_nanos() const;

  struct Shared;

 private:
  std::shared_ptr<Shared> shared_;
};

}  // namespace tessaverdin::platform
