// Audio preparation for transcription: integer-to-float scaling, the mix to mono and the two
// linear resamplers to 16 kHz (the local one and the cloud one differ in their formulas and must
// each be reproduced exactly). Everything streams: memory stays bounded however long the
// recording, and the streamed result is bit-identical to the whole-buffer formulas, which are
// kept here as the reference.
#pragma once

#include <cstddef>
#include <cstdint>
#include <functional>
#include <span>
#include <vector>

namespace tessaverdin::transcription {

inline constexpr std::uint32_t kTargetRate = 16000;

// Local and cloud preparation differ in the integer scaling and in the resampler.
enum class Preparation { Local, Cloud };

// Integer sample to float, clamped to [-1, 1]. Local: v / (2^(bits-1) - 1); cloud: v / 2^(bits-1).
float scale_int_sample(std::int32_t v, std::uint16_t bits, Preparation kind) noexcept;

// Mono sample count for `interleaved` samples of `channels` (a last incomplete frame counts).
std::uint64_t mono_length(std::uint64_t interleaved, std::uint16_t channels) noexcept;
// Prepared length for `n` mono samples at `rate`.
std::uint64_t resampled_length(std::uint64_t n, std::uint32_t rate, Preparation kind) noexcept;

// Whole-buffer reference forms.
std::vector<float> mix_to_mono(std::span<const float> interleaved, std::uint16_t channels);
std::vector<float> resample_reference(std::span<const float> x, std::uint32_t rate, Preparation kind);

// Streaming resampler: push mono samples in any block sizes, then finish.
class StreamingResampler {
 public:
  // `expected_n`: the mono sample count the input will have (outputs are produced early only
  // within the length it implies).
  StreamingResampler(std::uint32_t rate, std::uint64_t expected_n, Preparation kind);
  void push(std::span<const float> in, std::vector<float>& out);
  // End of input; the outputs that needed the end are appended.
  void finish(std::vector<float>& out);

 private:
  bool ready(std::uint64_t i) const;
  float compute(std::uint64_t i, std::uint64_t n) const;
  float at(std::uint64_t idx) const { return buf_[static_cast<std::size_t>(idx - buf_start_)]; }
  std::uint64_t first_input(std::uint64_t i) const;

  std::uint32_t rate_;
  Preparation kind_;
  bool identity_;
  double ratio_ = 1;  // local: rate / 16000
  double step_ = 1;   // cloud: 16000 / rate
  std::uint64_t expected_out_;
  std::uint64_t next_ = 0;       // next output index
  std::uint64_t received_ = 0;   // mono samples pushed so far
  std::uint64_t buf_start_ = 0;  // input index of buf_[0]
  std::vector<float> buf_;
};

// Interleaved float samples in, `read` returns how many were stored (0 at the end).
using InterleavedSource = std::function<std::size_t(std::span<float>)>;

// The whole pipeline as a pull stream of prepared 16 kHz mono samples.
class PreparedAudio {
 public:
  PreparedAudio(InterleavedSource source, std::uint16_t channels, std::uint32_t rate, std::uint64_t interleaved_samples,
                Preparation kind);

  std::uint64_t mono_samples() const noexcept { return mono_n_; }
  // The prepared length implied by the header (what total_ms is computed from).
  std::uint64_t output_samples() const noexcept { return out_n_; }
  // Fills `out` with the next prepared samples; fewer than out.size() only at the end, 0 after.
  std::size_t read(std::span<float> out);

 private:
  bool pump();  // one block through the pipeline; false at the end

  InterleavedSource source_;
  std::uint16_t channels_;
  std::uint64_t mono_n_;
  std::uint64_t out_n_;
  StreamingResampler resampler_;
  std::vector<float> raw_;
  std::vector<float> mono_;
  std::vector<float> carry_;  // samples of an incomplete frame
  std::vector<float> pending_;
  std::size_t pending_pos_ = 0;
  bool ended_ = false;
};

}  // namespace tessaverdin::transcription
