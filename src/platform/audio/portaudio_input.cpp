// The PortAudio backend: default input device, its default configuration (its default rate, at
// most two channels, 16-bit integer samples or 32-bit float where 16-bit is refused), input
// streams with PortAudio's own buffer size, and PortAudio's errors mapped onto the shared texts.
//
// PortAudio is not thread-safe, so every call into it (but the callback) runs under one lock.
// The library is re-initialised before a device is handed out whenever no stream is open, so a
// microphone plugged in after start-up is seen. ALSA and JACK write their own diagnostics to
// stderr while PortAudio probes devices; both are silenced before the first initialisation.
#include <alsa/asoundlib.h>
#include <jack/jack.h>
#include <portaudio.h>

#include <atomic>
#include <cerrno>
#include <cmath>
#include <mutex>

#include "common/log.hpp"
#include "platform/audio/audio_input.hpp"

namespace tessaverdin::platform {

namespace {

// Serialises every PortAudio call except the stream callback, and guards g_pa_ready and
// g_open_streams.
std::mutex g_pa_lock;
bool g_pa_ready = false;
// Raised only after Pa_OpenStream succeeds and lowered when a stream is closed; re-initialising
// while it is above zero would terminate the library under open streams.
int g_open_streams = 0;  // guarded by g_pa_lock

void alsa_quiet(const char*, int, const char*, int, const char*, ...) {}
void jack_quiet(const char*) {}

// call_once installs the handlers exactly once even when several threads reach this together.
void silence_library_chatter() {
  static std::once_flag once;
  std::call_once(once, [] {
    snd_lib_error_set_handler(alsa_quiet);
    jack_set_error_function(jack_quiet);
    jack_set_info_function(jack_quiet);
  });
}

// Falls back to a fixed text when the host gives none or an empty one.
std::string host_error_text() {
  const PaHostErrorInfo* info = Pa_GetLastHostErrorInfo();
  if (info != nullptr && info->errorText != nullptr && info->errorText[0] != '\0') return info->errorText;
  return "unknown host error";
}

std::string backend_text(PaError e) {
  if (e == paUnanticipatedHostError) return audio_text::backend_error(host_error_text());
  return audio_text::backend_error(Pa_GetErrorText(e));
}

// Errors from opening a stream are folded onto the shared texts; anything unlisted becomes a
// backend error with PortAudio's own text.
std::string build_error_text(PaError e) {
  switch (e) {
    case paInvalidDevice:
    case paDeviceUnavailable: return audio_text::kDeviceGone;
    case paInvalidChannelCount:
    case paInvalidSampleRate:
    case paSampleFormatNotSupported:
    case paBadIODeviceCombination:
    case paIncompatibleStreamHostApi: return audio_text::kConfigNotSupported;
    case paInvalidFlag:
    case paBadStreamPtr:
    case paNullCallback:
    case paIncompatibleHostApiSpecificStreamInfo:
    case paInvalidHostApi:
    case paHostApiNotFound: return audio_text::kInvalidArgument;
    default: return backend_text(e);
  }
}

// At start, a lost device maps to the stream's device-gone text rather than the device's.
std::string start_error_text(PaError e) {
  switch (e) {
    case paInvalidDevice:
    case paDeviceUnavailable: return audio_text::kStreamDeviceGone;
    default: return backend_text(e);
  }
}

// Caller holds g_pa_lock. Re-initialises when no stream is open.
bool ensure_initialised() {
  silence_library_chatter();
  // With a stream open the current session is kept; otherwise it is terminated and initialised
  // anew so the device list is fresh. On failure g_pa_ready stays false, so later device queries
  // throw kDeviceGone.
  if (g_pa_ready && g_open_streams > 0) return true;
  if (g_pa_ready) {
    Pa_Terminate();
    g_pa_ready = false;
  }
  PaError e = Pa_Initialize();
  if (e != paNoError) {
    log_line("[recorder] the audio library could not be initialised: " + backend_text(e));
    return false;
  }
  g_pa_ready = true;
  return true;
}

class PaStreamImpl final : public InputStream {
 public:
  PaStreamImpl(PaStream* stream, std::uint16_t channels, InputHandler& handler)
      : stream_(stream), channels_(channels), handler_(handler) {}

  // A null stream means Pa_OpenStream failed, and g_open_streams was never raised for it.
  ~PaStreamImpl() override {
    if (stream_ == nullptr) return;  // never opened
    std::lock_guard<std::mutex> g(g_pa_lock);
    if (started_) Pa_StopStream(stream_);
    Pa_CloseStream(stream_);
    --g_open_streams;
  }

  void start() override {
    std::lock_guard<std::mutex> g(g_pa_lock);
    PaError e = Pa_StartStream(stream_);
    if (e != paNoError) throw Error(start_error_text(e));
    started_ = true;
  }

  // Pa_IsStreamActive gives 1 while running, 0 when stopped and a negative error code otherwise;
  // anything but 1 is reported once, a negative code through the start-time mapping.
  void poll() noexcept override {
    if (reported_) return;
    PaError active;
    {
      std::lock_guard<std::mutex> g(g_pa_lock);
      active = Pa_IsStreamActive(stream_);
    }
    if (active == 1) return;
    reported_ = true;
    handler_.on_error(active < 0 ? start_error_text(active) : audio_text::kDeviceGone);
  }

  // Runs on PortAudio's thread without g_pa_lock. The sample count includes every channel, so 256
  // frames in stereo give 512; blocks without input are skipped, and the stream always continues.
  static int callback(const void* input, void*, unsigned long frames, const PaStreamCallbackTimeInfo*,
                      PaStreamCallbackFlags, void* user) {
    auto* self = static_cast<PaStreamImpl*>(user);
    if (input != nullptr && frames > 0) {
      self->handler_.on_block(input, static_cast<std::size_t>(frames) * self->channels_);
    }
    return paContinue;
  }

  void set_stream(PaStream* s) { stream_ = s; }

 private:
  PaStream* stream_;
  std::uint16_t channels_;
  InputHandler& handler_;
  bool started_ = false;
  bool reported_ = false;
};

class PaDevice final : public InputDevice {
 public:
  explicit PaDevice(PaDeviceIndex index) : index_(index) {}

  // The rate is rounded and must lie in [1, 4e9] to fit the 32-bit field; channels are capped at
  // two, so a 6-channel device at 44100.0 Hz gives 2 channels at 44100. 16-bit is tried first,
  // then 32-bit float; if neither is supported, I16 is still returned and opening the stream
  // reports the failure.
  InputConfig default_input_config() override {
    std::lock_guard<std::mutex> g(g_pa_lock);
    const PaDeviceInfo* info = g_pa_ready ? Pa_GetDeviceInfo(index_) : nullptr;
    if (info == nullptr) throw Error(audio_text::kDeviceGone);
    if (info->maxInputChannels <= 0) throw Error(audio_text::kStreamTypeNotSupported);
    const double rate = std::round(info->defaultSampleRate);
    if (!(rate >= 1 && rate <= 4.0e9)) throw Error(audio_text::kStreamTypeNotSupported);
    InputConfig c;
    c.channels = static_cast<std::uint16_t>(std::min(info->maxInputChannels, 2));
    c.sample_rate = static_cast<std::uint32_t>(rate);
    c.format = SampleFormat::I16;
    PaStreamParameters p{index_, c.channels, paInt16, info->defaultHighInputLatency, nullptr};
    PaError e = Pa_IsFormatSupported(&p, nullptr, rate);
    if (e == paInvalidDevice || e == paDeviceUnavailable) throw Error(audio_text::kDeviceGone);
    if (e != paFormatIsSupported) {
      p.sampleFormat = paFloat32;
      if (Pa_IsFormatSupported(&p, nullptr, rate) == paFormatIsSupported) c.format = SampleFormat::F32;
    }
    return c;
  }

  // Only formats with a PortAudio counterpart are accepted; I64, U16, U32, U64 and F64 are
  // refused.
  std::unique_ptr<InputStream> build_input_stream(const InputConfig& config, InputHandler& handler) override {
    PaSampleFormat fmt;
    switch (config.format) {
      case SampleFormat::I8: fmt = paInt8; break;
      case SampleFormat::I16: fmt = paInt16; break;
      case SampleFormat::I32: fmt = paInt32; break;
      case SampleFormat::U8: fmt = paUInt8; break;
      case SampleFormat::F32: fmt = paFloat32; break;
      default: throw Error(audio_text::kConfigNotSupported);
    }
    std::lock_guard<std::mutex> g(g_pa_lock);
    const PaDeviceInfo* info = g_pa_ready ? Pa_GetDeviceInfo(index_) : nullptr;
    if (info == nullptr) throw Error(audio_text::kDeviceGone);
    PaStreamParameters p{index_, config.channels, fmt, info->defaultHighInputLatency, nullptr};
    // Built before the stream is opened, because its address is the callback's user data; the
    // stream is set once the open succeeds.
    auto impl = std::make_unique<PaStreamImpl>(nullptr, config.channels, handler);
    PaStream* stream = nullptr;
    PaError e = Pa_OpenStream(&stream, &p, nullptr, config.sample_rate, paFramesPerBufferUnspecified, paNoFlag,
                              &PaStreamImpl::callback, impl.get());
    if (e != paNoError) throw Error(build_error_text(e));  // impl holds no stream: nothing to close
    impl->set_stream(stream);
    ++g_open_streams;
    return impl;
  }

 private:
  PaDeviceIndex index_;
};

class PaInput final : public AudioInput {
 public:
  // Each call re-initialises the library when no stream is open, then hands out the current
  // default input device.
  std::unique_ptr<InputDevice> default_input_device() override {
    std::lock_guard<std::mutex> g(g_pa_lock);
    if (!ensure_initialised()) return nullptr;
    PaDeviceIndex d = Pa_GetDefaultInputDevice();
    if (d == paNoDevice) return nullptr;
    return std::make_unique<PaDevice>(d);
  }
};

}  // namespace

std::shared_ptr<AudioInput> make_portaudio_input() { return std::make_shared<PaInput>(); }

}  // namespace tessaverdin::platform
