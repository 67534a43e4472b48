/*
 * Wraps a WAV reader as a PreparedAudio stream whose source lambda passes float samples straight
 * through, or reads integers and scales each one by its bit depth and the preparation kind.
 */
#include "transcription/wav_source.hpp"

#include <memory>
#include <vector>

namespace tessaverdin::transcription {

PreparedAudio prepare_wav(audio::WavReader reader, Preparation kind) {
  // Shared ownership keeps the reader alive inside the source lambda after this function returns.
  auto shared = std::make_shared<audio::WavReader>(std::move(reader));
  const audio::WavShape shape = shared->shape();
  InterleavedSource source;
  if (shape.sample_format == audio::WavSampleFormat::Float) {
    source = [shared](std::span<float> out) { return shared->read_float(out); };
  } else {
    source = [shared, ints = std::vector<std::int32_t>(), bits = shape.bits_per_sample,
              kind](std::span<float> out) mutable {
      // The buffer grows to the request size and is reused across calls; only the n values
      // actually read are scaled.
      ints.resize(out.size());
      const std::size_t n = shared->read_int(ints);
      for (std::size_t i = 0; i < n; ++i) out[i] = scale_int_sample(ints[i], bits, kind);
      return n;
    };
  }
  return PreparedAudio(std::move(source), shape.channels, shape.sample_rate, shared->total_samples(), kind);
}

}  // namespace tessaverdin::transcription
