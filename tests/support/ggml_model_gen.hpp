// Writes small but valid Whisper model files in whisper.cpp's legacy "ggml" layout (magic,
// eleven hyper-parameters, mel filters, vocabulary, then every tensor of the architecture with
// its name, type, shape and data), with seeded random weights, so that tests and benchmarks run
// the real loader and real inference without a downloaded model.
//
// Facts the layout must respect for whisper.cpp 1.9.1 to load and run it: f16 weights (ftype 1),
// at least 51864 vocabulary slots, and every tensor present with its exact shape. A small
// n_text_ctx bounds how long the random decoder runs.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>

namespace tessaverdin::testing {

struct GgmlModelSpec {
  std::int32_t n_vocab = 51864;
  std::int32_t n_audio_ctx = 1500;
  std::int32_t n_audio_state = 64;
  std::int32_t n_audio_head = 2;
  std::int32_t n_audio_layer = 1;
  std::int32_t n_text_ctx = 16;
  std::int32_t n_text_state = 64;
  std::int32_t n_text_head = 2;
  std::int32_t n_text_layer = 1;
  std::int32_t n_mels = 80;
  std::int32_t ftype = 1;
  std::uint32_t seed = 1;
  float weight_scale = 0.05f;
  // Text tokens written to the vocabulary (the loader adds the special ones up to n_vocab).
  std::int32_t n_text_tokens = 50256;
  bool with_tensors = true;
  // When set, the decoder is wired so that this text token wins every text position.
  std::optional<std::int32_t> favoured_token;
};

// The text of vocabulary entry `id` as the generator writes it (" " + letters).
std::string ggml_token_text(std::int32_t id);

void write_ggml_model(const std::filesystem::path& path, const GgmlModelSpec& shape);

}  // namespace tessaverdin::testing
