// A structural check of a Whisper model file in whisper.cpp's "ggml" layout, run before
// whisper.cpp reads it. whisper.cpp trusts the file: bad shapes, head counts that do not divide
// the state, out-of-range tensor types or a truncated last tensor end in an abort of the whole
// process or in silently wrong weights. This check accepts what whisper.cpp can run and refuses
// the rest with a reason, so that a corrupt or hostile file is a clean load failure.
#pragma once

#include <cstdint>
#include <string>

#include "platform/file.hpp"

namespace tessaverdin::transcription {

struct GgmlModelInfo {
  std::int32_t n_vocab = 0;
  std::int32_t n_audio_ctx = 0;
  std::int32_t n_audio_state = 0;
  std::int32_t n_audio_head = 0;
  std::int32_t n_audio_layer = 0;
  std::int32_t n_text_ctx = 0;
  std::int32_t n_text_state = 0;
  std::int32_t n_text_head = 0;
  std::int32_t n_text_layer = 0;
  std::int32_t n_mels = 0;
  std::int32_t ftype = 0;
  std::uint64_t tensors = 0;
};

// Reads `file` (from offset 0, `size` bytes) without moving its position; throws Error naming
// what is wrong.
GgmlModelInfo check_ggml_model(const platform::File& file, std::uint64_t size);

}  // namespace tessaverdin::transcription
