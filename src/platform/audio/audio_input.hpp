// AudioInput: the capture side of the audio library as the recorder sees it. A host hands out its
// default input device; a device reports its default input configuration and builds an input
// stream that calls an InputHandler on the library's own thread with blocks of interleaved
// samples in the device's format. Library failures are thrown as Error with the texts in
// `audio_text` below, so that every backend reports the same words.
//
// Backends: PortAudio on the default device (portaudio_input.cpp), and a scriptable fake for
// tests (fake_input.hpp), selected by `TESSAVERDIN_FAKE_AUDIO_INPUT` or set_audio_input().
#pragma once

#include <cstddef>
#include <cstdint>
#include <memory>
#include <optional>
#include <string>
#include <string_view>

#include "common/error.hpp"

namespace tessaverdin::platform {

enum class SampleFormat : std::uint8_t { I8, I16, I32, I64, U8, U16, U32, U64, F32, F64 };

// "I8", "I16", ... "F64".
std::string_view sample_format_name(SampleFormat f) noexcept;
std::optional<SampleFormat> sample_format_from_name(std::string_view name) noexcept;
std::size_t sample_format_bytes(SampleFormat f) noexcept;

struct InputConfig {
  std::uint16_t channels = 0;
  std::uint32_t sample_rate = 0;
  SampleFormat format = SampleFormat::I16;
};

namespace audio_text {
inline constexpr const char* kDeviceGone =
    "The requested device is no longer available. For example, it has been unplugged.";
inline constexpr const char* kStreamTypeNotSupported = "The requested stream type is not supported by the device.";
inline constexpr const char* kConfigNotSupported = "The requested stream configuration is not supported by the device.";
inline constexpr const char* kInvalidArgument =
    "The requested device does not support this capability (invalid argument)";
inline constexpr const char* kStreamIdOverflow = "Adding a new stream ID would cause an overflow";
inline constexpr const char* kStreamDeviceGone = "the device associated with the stream is no longer available";
// "A backend-specific error has occurred: {description}".
std::string backend_error(std::string_view description);
}  // namespace audio_text

// Called on the library's input thread. Implementations must not block, allocate or throw.
class InputHandler {
 public:
  virtual ~InputHandler() = default;
  // `samples` counts every channel of every frame of the block.
  virtual void on_block(const void* interleaved, std::size_t samples) noexcept = 0;
  virtual void on_error(std::string_view text) noexcept = 0;
};

class InputStream {
 public:
  // Stops the stream and waits until the library's thread has left the handler.
  virtual ~InputStream() = default;
  // Throws Error with the library's text.
  virtual void start() = 0;
  // Called now and then by the owner's thread; a backend that learns of a lost device only by
  // asking reports it here, through the handler's on_error, once.
  virtual void poll() noexcept {}
};

class InputDevice {
 public:
  virtual ~InputDevice() = default;
  // Throws Error with the library's text.
  virtual InputConfig default_input_config() = 0;
  // The handler must outlive the stream. Throws Error with the library's text.
  virtual std::unique_ptr<InputStream> build_input_stream(const InputConfig& config, InputHandler& handler) = 0;
};

class AudioInput {
 public:
  virtual ~AudioInput() = default;
  // nullptr when the host has no default input device.
  virtual std::unique_ptr<InputDevice> default_input_device() = 0;
};

// The process's input: the fake when TESSAVERDIN_FAKE_AUDIO_INPUT is set (see fake_input.hpp),
// PortAudio otherwise, unless a test installed one with set_audio_input.
std::shared_ptr<AudioInput> audio_input();
// nullptr restores the default choice.
void set_audio_input(std::shared_ptr<AudioInput> input);

std::shared_ptr<AudioInput> make_portaudio_input();

}  // namespace tessaverdin::platform
