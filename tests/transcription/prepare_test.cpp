// Audio preparation: the two integer scalings, the mono mix, both resamplers as exact tables,
// and the streaming pipeline bit-identical to the whole-buffer formulas.
#include <gtest/gtest.h>

#include <cstring>
#include <random>

#include "transcription/prepare.hpp"

namespace tessaverdin::transcription {
namespace {

// Compares raw bytes, so 0.0f and -0.0f count as different and expected values must match to the
// last bit; the empty check keeps memcmp from getting an empty vector's data pointer, which may be
// null.
bool same_bits(const std::vector<float>& a, const std::vector<float>& b) {
  return a.size() == b.size() && (a.empty() || std::memcmp(a.data(), b.data(), a.size() * sizeof(float)) == 0);
}

// The rows fit local dividing by 2^(bits-1) - 1 and clamping at -1, and cloud dividing by
// 2^(bits-1): 16384 at 16 bits is 16384/32767 locally but exactly 0.5 in the cloud. At 32 bits,
// 2147483647 already rounds to 2^31 as a float, so the cloud quotient is exactly 1.
TEST(Scaling, LocalDividesByMaxPositiveCloudByFullScale) {
  struct Row {
    std::int32_t v;
    std::uint16_t bits;
    float local;
    float cloud;
  };
  const Row rows[] = {
      {32767, 16, 1.0f, 32767.0f / 32768.0f},
      {-32768, 16, -1.0f, -1.0f},  // local: -32768 / 32767 clamps to -1
      {16384, 16, 16384.0f / 32767.0f, 0.5f},
      {-1, 16, -1.0f / 32767.0f, -1.0f / 32768.0f},
      {0, 16, 0.0f, 0.0f},
      {127, 8, 1.0f, 127.0f / 128.0f},
      {-128, 8, -1.0f, -1.0f},
      {8388607, 24, 1.0f, 8388607.0f / 8388608.0f},
      {-4194304, 24, -4194304.0f / 8388607.0f, -0.5f},
      {2147483647, 32, 1.0f, 1.0f},
      {-1073741824, 32, -1073741824.0f / 2147483648.0f, -0.5f},
  };
  for (const auto& r : rows) {
    // EXPECT_EQ on floats demands exact equality; the value and bit depth in the message name the
    // failing row.
    EXPECT_EQ(scale_int_sample(r.v, r.bits, Preparation::Local), r.local) << r.v << "/" << r.bits;
    EXPECT_EQ(scale_int_sample(r.v, r.bits, Preparation::Cloud), r.cloud) << r.v << "/" << r.bits;
  }
}

// With 3 channels {1, 2, 4, 8} becomes (1+2+4)/3 and 8/3: the lone trailing sample is still
// divided by 3. mono_length is the group count rounded up, so 4 or 6 samples over 3 channels both
// give 2.
TEST(Mono, GroupsAreSummedInOrderAndTheLastIncompleteOneUsesTheFullCount) {
  const std::vector<float> x = {1, 2, 4, 8};
  EXPECT_TRUE(same_bits(mix_to_mono(x, 3), {7.0f / 3.0f, 8.0f / 3.0f}));
  EXPECT_TRUE(same_bits(mix_to_mono(x, 2), {1.5f, 6.0f}));
  EXPECT_TRUE(same_bits(mix_to_mono(x, 1), x));
  EXPECT_EQ(mono_length(4, 3), 2u);
  EXPECT_EQ(mono_length(6, 3), 2u);
  EXPECT_EQ(mono_length(0, 2), 0u);
}

// The rows fit local flooring n * 16000 / rate and cloud rounding it to nearest: 2 samples at 48
// kHz are 0.67, giving 0 and 1, while 7 at 22050 Hz (5.08) and 1000 at 11025 Hz (1451.25) agree
// for both.
TEST(Resample, LengthsFollowEachFormula) {
  struct Row {
    std::uint64_t n;
    std::uint32_t rate;
    std::uint64_t local;
    std::uint64_t cloud;
  };
  const Row rows[] = {
      {441000, 44100, 160000, 160000},
      {480000, 48000, 160000, 160000},
      {2, 48000, 0, 1},
      {3, 48000, 1, 1},
      {7, 22050, 5, 5},
      {10, 8000, 20, 20},
      {960000, 96000, 160000, 160000},
      {1000, 11025, 1451, 1451},
      {1234, 16000, 1234, 1234},
  };
  for (const auto& r : rows) {
    EXPECT_EQ(resampled_length(r.n, r.rate, Preparation::Local), r.local) << r.n << "@" << r.rate;
    EXPECT_EQ(resampled_length(r.n, r.rate, Preparation::Cloud), r.cloud) << r.n << "@" << r.rate;
  }
}

TEST(Resample, ExactValuesOfBothFormulas) {
  const std::vector<float> ramp = {0, 1, 2, 3, 4};
  // Local, downsampling by 2: every second sample.
  EXPECT_TRUE(same_bits(resample_reference(ramp, 32000, Preparation::Local), {0, 2}));
  // Upsampling by 2: midpoints, and the last input repeated once the neighbour runs out.
  const std::vector<float> three = {0, 1, 2};
  // Three samples at 8 kHz give 6 outputs at input positions 0, 0.5, ... 2.5; the last has no
  // right neighbour, so it repeats 2.
  EXPECT_TRUE(same_bits(resample_reference(three, 8000, Preparation::Local), {0, 0.5f, 1, 1.5f, 2, 2}));
  EXPECT_TRUE(same_bits(resample_reference(three, 8000, Preparation::Cloud), {0, 0.5f, 1, 1.5f, 2, 2}));
  // Cloud rounds the length up where local floors it: 2 samples at 48 kHz.
  EXPECT_TRUE(same_bits(resample_reference(std::vector<float>{5, 6}, 48000, Preparation::Cloud), {5}));
  EXPECT_TRUE(resample_reference(std::vector<float>{5, 6}, 48000, Preparation::Local).empty());
  // 16 kHz is kept as it is, whatever the values.
  const std::vector<float> odd = {3.5f, -7.25f};
  EXPECT_TRUE(same_bits(resample_reference(odd, 16000, Preparation::Local), odd));
  // Each form keeps its own single-precision expression: (1 - frac) x[j] + frac x[k] locally,
  // (b - a) frac + a in the cloud.
  const std::vector<float> wide = {1.0f, 1e8f};
  // At 4 kHz output 1 lies at input position 0.25. Near 1e8 float steps are 8 apart, so 1e8f -
  // 1.0f is 1e8f again and the two expressions can round differently; exact equality pins each
  // formula.
  auto l = resample_reference(wide, 4000, Preparation::Local);
  auto c = resample_reference(wide, 4000, Preparation::Cloud);
  ASSERT_GE(l.size(), 2u);
  ASSERT_GE(c.size(), 2u);
  EXPECT_EQ(l[1], 0.75f * 1.0f + 0.25f * 1e8f);
  EXPECT_EQ(c[1], (1e8f - 1.0f) * 0.25f + 1.0f);
}

// Random audio through the streaming pipeline, fed in awkward block sizes, must equal the
// whole-buffer formulas bit for bit.
TEST(Streaming, EqualsTheReferenceForEveryRateChannelCountAndBlockSize) {
  // A fixed seed gives the same audio and block sizes on every run, so a failure repeats.
  std::mt19937 rng(42);
  std::uniform_real_distribution<float> d(-1.0f, 1.0f);
  for (auto kind : {Preparation::Local, Preparation::Cloud}) {
    for (std::uint32_t rate : {8000u, 11025u, 16000u, 22050u, 44100u, 48000u, 96000u, 12345u}) {
      for (std::uint16_t ch : {1, 2, 3}) {
        for (std::size_t frames : {0u, 1u, 2u, 7u, 4099u, 70001u}) {
          // With more than one channel one extra sample is added, so the last frame is incomplete
          // and the partial-group division is streamed too.
          std::vector<float> inter(frames * ch + (ch > 1 && frames > 0 ? 1 : 0));
          for (auto& v : inter) v = d(rng);
          const auto expect = resample_reference(mix_to_mono(inter, ch), rate, kind);
          std::size_t pos = 0;
          // Random block sizes from 1 to 9000 make channel groups and interpolation neighbours
          // fall across source calls.
          std::uniform_int_distribution<std::size_t> blk(1, 9000);
          // The interleaved total is given up front, so output_samples can be checked before any
          // read.
          PreparedAudio audio(
              [&](std::span<float> out) {
                // Never more than asked, than remains or than the random block; returns 0 once
                // inter is used up.
                std::size_t n = std::min({out.size(), inter.size() - pos, blk(rng)});
                std::copy_n(inter.begin() + static_cast<std::ptrdiff_t>(pos), n, out.begin());
                pos += n;
                return n;
              },
              ch, rate, inter.size(), kind);
          EXPECT_EQ(audio.output_samples(), expect.size());
          std::vector<float> got;
          std::vector<float> buf(3001);
          while (std::size_t n = audio.read(buf))
            got.insert(got.end(), buf.begin(), buf.begin() + static_cast<std::ptrdiff_t>(n));
          EXPECT_TRUE(same_bits(got, expect))
              << "rate " << rate << " ch " << ch << " frames " << frames << " kind " << static_cast<int>(kind)
              << " got " << got.size() << " want " << expect.size();
        }
      }
    }
  }
}

// The source gives at most 777 samples per call, yet each read must fill the 10000-sample buffer,
// only the last may be short: 100000 samples at 48 kHz become 33333, read as 10000 three times,
// then 3333.
TEST(Streaming, ReadFillsWholeBuffersUntilTheEnd) {
  std::vector<float> inter(100'000, 0.25f);
  std::size_t pos = 0;
  PreparedAudio audio(
      [&](std::span<float> out) {
        std::size_t n = std::min<std::size_t>({out.size(), inter.size() - pos, 777});
        std::fill_n(out.begin(), n, 0.25f);
        pos += n;
        return n;
      },
      1, 48000, inter.size(), Preparation::Local);
  std::vector<float> buf(10'000);
  std::vector<std::size_t> sizes;
  while (std::size_t n = audio.read(buf)) sizes.push_back(n);
  ASSERT_FALSE(sizes.empty());
  for (std::size_t i = 0; i + 1 < sizes.size(); ++i) EXPECT_EQ(sizes[i], 10'000u);
  // Reads times 10000 minus the last read's shortfall is the total, which must equal
  // output_samples.
  EXPECT_EQ(sizes.size() * 10'000 - (10'000 - sizes.back()), audio.output_samples());
}

}  // namespace
}  // namespace tessaverdin::transcription
