// Sample format names, the shared error texts, and the choice of the process's input.
#include "platform/audio/audio_input.hpp"

#include <array>
#include <cstdlib>
#include <mutex>

#include <fmt/format.h>

#include "common/log.hpp"
#include "platform/audio/fake_input.hpp"

namespace tessaverdin::platform {

namespace {
// Indexed by the SampleFormat enum's underlying value, so its order must match the enum's
// declaration order; sample_format_from_name turns an index back into the enum on the same
// assumption.
constexpr std::array<std::string_view, 10> kNames = {"I8",  "I16", "I32", "I64", "U8",
                                                     "U16", "U32", "U64", "F32", "F64"};
// Bytes per sample, in the same order as kNames; for example index 8 (F32) gives 4.
constexpr std::array<std::size_t, 10> kBytes = {1, 2, 4, 8, 1, 2, 4, 8, 4, 8};

// Guards g_input for both audio_input and set_audio_input.
std::mutex g_input_lock;
std::shared_ptr<AudioInput> g_input;
}  // namespace

std::string_view sample_format_name(SampleFormat f) noexcept { return kNames[static_cast<std::size_t>(f)]; }

std::optional<SampleFormat> sample_format_from_name(std::string_view name) noexcept {
  for (std::size_t i = 0; i < kNames.size(); ++i) {
    if (kNames[i] == name) return static_cast<SampleFormat>(i);
  }
  return std::nullopt;
}

std::size_t sample_format_bytes(SampleFormat f) noexcept { return kBytes[static_cast<std::size_t>(f)]; }

std::string audio_text::backend_error(std::string_view description) {
  return fmt::format("A backend-specific error has occurred: {}", description);
}

// Chooses lazily: the first call, or the first after set_audio_input(nullptr), builds the input,
// and later calls return the same shared object. A script that fails to parse is logged and
// PortAudio is used instead, so a bad environment value does not stop capture.
std::shared_ptr<AudioInput> audio_input() {
  std::lock_guard<std::mutex> g(g_input_lock);
  if (!g_input) {
    const char* script = std::getenv("TESSAVERDIN_FAKE_AUDIO_INPUT");
    // An empty variable counts as unset.
    if (script != nullptr && *script != '\0') {
      try {
        g_input = std::make_shared<FakeAudioInput>(parse_fake_script(script));
      } catch (const Error& e) {
        log_line("[recorder] ignoring TESSAVERDIN_FAKE_AUDIO_INPUT: " + e.text());
      }
    }
    if (!g_input) g_input = make_portaudio_input();
  }
  return g_input;
}

void set_audio_input(std::shared_ptr<AudioInput> input) {
  std::lock_guard<std::mutex> g(g_input_lock);
  // Storing nullptr makes the next audio_input() call choose again from the environment.
  g_input = std::move(input);
}

}  // namespace tessaverdin::platform
