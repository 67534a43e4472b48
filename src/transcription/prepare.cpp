/*
 * Turns interleaved float samples into 16 kHz mono in bounded memory. PreparedAudio::read pulls
 * blocks through pump, which averages each frame to one mono sample (carrying a frame that is
 * split across blocks) and feeds a StreamingResampler. The resampler's outputs queue in pending_
 * until read copies them out. The resampler keeps only the inputs its next outputs still read, and
 * it holds back outputs that touch the final input until finish. The free functions give each
 * stage's length, and whole-buffer forms of the same formulas.
 */
#include "transcription/prepare.hpp"

#include <algorithm>
#include <cmath>

namespace tessaverdin::transcription {

namespace {
constexpr std::size_t kBlock = 64 * 1024;
}

// Local divides by the largest positive value, cloud by the magnitude of the most negative one.
// With 16 bits, -32768 gives -1.00003 locally, clamped to -1, and exactly -1 in cloud.
float scale_int_sample(std::int32_t v, std::uint16_t bits, Preparation kind) noexcept {
  const unsigned b = std::clamp<unsigned>(bits, 1, 32);
  const std::uint64_t full = std::uint64_t{1} << (b - 1);
  // A 1-bit file would divide by zero in the local form; it has no such sample anyway.
  const std::uint64_t denom = kind == Preparation::Local ? std::max<std::uint64_t>(full - 1, 1) : full;
  return std::clamp(static_cast<float>(v) / static_cast<float>(denom), -1.0f, 1.0f);
}

std::uint64_t mono_length(std::uint64_t interleaved, std::uint16_t channels) noexcept {
  const std::uint64_t c = std::max<std::uint16_t>(channels, 1);
  // Rounds up so that a trailing partial frame still counts: 5 samples of 2 channels give 3. Zero
  // channels is treated as one.
  return interleaved / c + (interleaved % c != 0 ? 1 : 0);
}

// For 11 samples at 48000 Hz, local floors 11 / 3 = 3.67 to 3, while cloud rounds it to 4. Rate 0
// passes the count through, as the target rate does.
std::uint64_t resampled_length(std::uint64_t n, std::uint32_t rate, Preparation kind) noexcept {
  if (rate == kTargetRate || rate == 0) return n;
  if (kind == Preparation::Local) {
    const double ratio = static_cast<double>(rate) / 16000.0;
    return static_cast<std::uint64_t>(std::floor(static_cast<double>(n) / ratio));
  }
  const double step = 16000.0 / static_cast<double>(rate);
  return static_cast<std::uint64_t>(std::round(static_cast<double>(n) * step));
}

std::vector<float> mix_to_mono(std::span<const float> x, std::uint16_t channels) {
  if (channels <= 1) return std::vector<float>(x.begin(), x.end());
  std::vector<float> out;
  out.reserve(x.size() / channels + 1);
  for (std::size_t i = 0; i < x.size(); i += channels) {
    float sum = 0.0f;
    for (std::size_t k = i; k < std::min(x.size(), i + channels); ++k) sum += x[k];
    // A trailing partial frame is still divided by the full channel count, so its missing channels
    // count as silence, as pump's carry does.
    out.push_back(sum / static_cast<float>(channels));
  }
  return out;
}

std::vector<float> resample_reference(std::span<const float> x, std::uint32_t rate, Preparation kind) {
  if (rate == kTargetRate) return std::vector<float>(x.begin(), x.end());
  const std::uint64_t n = x.size();
  const std::uint64_t len = resampled_length(n, rate, kind);
  std::vector<float> out(static_cast<std::size_t>(len));
  if (kind == Preparation::Local) {
    const double ratio = static_cast<double>(rate) / 16000.0;
    for (std::uint64_t i = 0; i < len; ++i) {
      const double pos = static_cast<double>(i) * ratio;
      const double jf = std::floor(pos);
      const std::uint64_t j = static_cast<std::uint64_t>(jf);
      // The second input is clamped to the last sample, so the final output never reads past the
      // end.
      const std::uint64_t k = std::min(j + 1, n - 1);
      const float frac = static_cast<float>(pos - jf);
      out[i] = (1.0f - frac) * x[j] + frac * x[k];
    }
  } else {
    const double step = 16000.0 / static_cast<double>(rate);
    for (std::uint64_t i = 0; i < len; ++i) {
      const double pos = static_cast<double>(i) / step;
      const double jf = std::floor(pos);
      const std::uint64_t j = static_cast<std::uint64_t>(jf);
      const float a = j < n ? x[j] : 0.0f;
      const float b = j + 1 < n ? x[j + 1] : a;
      const float frac = static_cast<float>(pos - jf);
      out[i] = (b - a) * frac + a;
    }
  }
  return out;
}

StreamingResampler::StreamingResampler(std::uint32_t rate, std::uint64_t expected_n, Preparation kind)
    : rate_(rate),
      kind_(kind),
      identity_(rate == kTargetRate || rate == 0),
      expected_out_(resampled_length(expected_n, rate, kind)) {
  ratio_ = static_cast<double>(rate) / 16000.0;
  step_ = 16000.0 / static_cast<double>(std::max<std::uint32_t>(rate, 1));
}

// The input index of the first sample output `i` reads.
std::uint64_t StreamingResampler::first_input(std::uint64_t i) const {
  const double pos = kind_ == Preparation::Local ? static_cast<double>(i) * ratio_ : static_cast<double>(i) / step_;
  return static_cast<std::uint64_t>(std::floor(pos));
}

// Output `i` can be computed before the end when both inputs it reads have arrived.
bool StreamingResampler::ready(std::uint64_t i) const { return i < expected_out_ && first_input(i) + 1 < received_; }

// n is the input count the edge clamps use. j and k must still be in buf_, which push keeps by
// never trimming past first_input(next_).
float StreamingResampler::compute(std::uint64_t i, std::uint64_t n) const {
  if (kind_ == Preparation::Local) {
    const double pos = static_cast<double>(i) * ratio_;
    const double jf = std::floor(pos);
    const std::uint64_t j = std::min(static_cast<std::uint64_t>(jf), n - 1);
    const std::uint64_t k = std::min(j + 1, n - 1);
    const float frac = static_cast<float>(pos - jf);
    return (1.0f - frac) * at(j) + frac * at(k);
  }
  const double pos = static_cast<double>(i) / step_;
  const double jf = std::floor(pos);
  const std::uint64_t j = static_cast<std::uint64_t>(jf);
  const float a = j < n ? at(j) : 0.0f;
  const float b = j + 1 < n ? at(j + 1) : a;
  const float frac = static_cast<float>(pos - jf);
  return (b - a) * frac + a;
}

void StreamingResampler::push(std::span<const float> in, std::vector<float>& out) {
  if (identity_) {
    out.insert(out.end(), in.begin(), in.end());
    received_ += in.size();
    return;
  }
  buf_.insert(buf_.end(), in.begin(), in.end());
  received_ += in.size();
  // With local 48000 Hz input, output 5 reads inputs 15 and 16, so it waits until 17 samples have
  // arrived.
  while (ready(next_)) {
    out.push_back(compute(next_, received_));
    ++next_;
  }
  // Inputs before the next output's first one are no longer needed.
  const std::uint64_t keep_from = std::min(first_input(next_), received_);
  // Trimming only once at least half the buffer is dead keeps the front erase amortised to a
  // constant cost per sample.
  if (keep_from > buf_start_ && keep_from - buf_start_ >= buf_.size() / 2) {
    buf_.erase(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(keep_from - buf_start_));
    buf_start_ = keep_from;
  }
}

void StreamingResampler::finish(std::vector<float>& out) {
  // With no input there is nothing to interpolate, and compute's n - 1 would wrap.
  if (identity_ || received_ == 0) return;
  // Uses the count actually received, so a stream shorter or longer than announced gets the
  // outputs its true length implies.
  const std::uint64_t len = resampled_length(received_, rate_, kind_);
  for (; next_ < len; ++next_) out.push_back(compute(next_, received_));
}

// Initialisers run in declaration order: channels_ is raised to at least 1 before mono_n_ divides
// by it, and the resampler gets mono_n_ as its expected length.
PreparedAudio::PreparedAudio(InterleavedSource source, std::uint16_t channels, std::uint32_t rate,
                             std::uint64_t interleaved_samples, Preparation kind)
    : source_(std::move(source)),
      channels_(std::max<std::uint16_t>(channels, 1)),
      mono_n_(mono_length(interleaved_samples, channels_)),
      out_n_(resampled_length(mono_n_, rate, kind)),
      resampler_(rate, mono_n_, kind) {}

bool PreparedAudio::pump() {
  if (ended_) return false;
  raw_.resize(kBlock);
  const std::size_t got = source_(std::span<float>(raw_.data(), raw_.size()));
  mono_.clear();
  if (got == 0) {
    ended_ = true;
    // An incomplete frame left at the end becomes one sample averaged over all channels, matching
    // mono_length's rounding up.
    if (!carry_.empty()) {
      float sum = 0.0f;
      for (float v : carry_) sum += v;
      mono_.push_back(sum / static_cast<float>(channels_));
      carry_.clear();
    }
    resampler_.push(mono_, pending_);
    resampler_.finish(pending_);
    // Returns true once more so that read drains these final outputs; ended_ makes every later
    // call return false.
    return true;
  }
  if (channels_ == 1) {
    mono_.assign(raw_.begin(), raw_.begin() + static_cast<std::ptrdiff_t>(got));
  } else {
    std::size_t i = 0;
    // Frames may straddle blocks, since the source returns any count, so the carried frame is
    // completed from this block's head first.
    while (!carry_.empty() && i < got) {
      carry_.push_back(raw_[i++]);
      if (carry_.size() == channels_) {
        float sum = 0.0f;
        for (float v : carry_) sum += v;
        mono_.push_back(sum / static_cast<float>(channels_));
        carry_.clear();
      }
    }
    for (; i + channels_ <= got; i += channels_) {
      float sum = 0.0f;
      for (std::size_t k = 0; k < channels_; ++k) sum += raw_[i + k];
      mono_.push_back(sum / static_cast<float>(channels_));
    }
    for (; i < got; ++i) carry_.push_back(raw_[i]);
  }
  resampler_.push(mono_, pending_);
  return true;
}

std::size_t PreparedAudio::read(std::span<float> out) {
  std::size_t filled = 0;
  while (filled < out.size()) {
    if (pending_pos_ == pending_.size()) {
      pending_.clear();
      pending_pos_ = 0;
      // pump can yield no output while the resampler waits for more input, so the loop pumps again
      // instead of ending.
      if (!pump()) break;
      continue;
    }
    const std::size_t n = std::min(out.size() - filled, pending_.size() - pending_pos_);
    std::copy_n(pending_.begin() + static_cast<std::ptrdiff_t>(pending_pos_), n,
                out.begin() + static_cast<std::ptrdiff_t>(filled));
    pending_pos_ += n;
    filled += n;
  }
  return filled;
}

}  // namespace tessaverdin::transcription
