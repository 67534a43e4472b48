// The per-sample conversion of every capture format to signed 16-bit PCM, and the block form the
// input callback uses. Integer formats keep their top bits; floats are clamped to [-1, 1],
// scaled by 32767 and truncated toward zero, NaN giving 0.
#pragma once

#include <cmath>
#include <cstddef>
#include <cstdint>
#include <cstring>

#include "platform/audio/audio_input.hpp"

namespace tessaverdin::audio {

inline std::int16_t sample_from_i8(std::int8_t v) noexcept { return static_cast<std::int16_t>(v * 256); }
inline std::int16_t sample_from_i16(std::int16_t v) noexcept { return v; }
inline std::int16_t sample_from_i32(std::int32_t v) noexcept { return static_cast<std::int16_t>(v >> 16); }
inline std::int16_t sample_from_u8(std::uint8_t v) noexcept {
  return static_cast<std::int16_t>((static_cast<int>(v) - 128) * 256);
}
inline std::int16_t sample_from_u16(std::uint16_t v) noexcept {
  return static_cast<std::int16_t>(static_cast<int>(v) - 32768);
}
inline std::int16_t sample_from_f32(float v) noexcept {
  if (std::isnan(v)) return 0;
  v = v < -1.0f ? -1.0f : (v > 1.0f ? 1.0f : v);
  return static_cast<std::int16_t>(v * 32767.0f);
}
inline std::int16_t sample_from_f64(double v) noexcept {
  if (std::isnan(v)) return 0;
  v = v < -1.0 ? -1.0 : (v > 1.0 ? 1.0 : v);
  return static_cast<std::int16_t>(v * 32767.0);
}

// Whether the recorder can take blocks of this format (I64, U32 and U64 it cannot).
inline bool capture_format_supported(platform::SampleFormat f) noexcept {
  using F = platform::SampleFormat;
  return f != F::I64 && f != F::U32 && f != F::U64;
}

// Converts `n` samples of format `f` starting at `in` (any alignment) into `out`. Unsupported
// formats write nothing.
inline void convert_block(platform::SampleFormat f, const void* in, std::size_t n, std::int16_t* out) noexcept {
  using F = platform::SampleFormat;
  const auto* p = static_cast<const unsigned char*>(in);
  auto each = [&](auto tag, auto conv) {
    using T = decltype(tag);
    for (std::size_t i = 0; i < n; ++i) {
      T v;
      std::memcpy(&v, p + i * sizeof(T), sizeof(T));
      out[i] = conv(v);
    }
  };
  switch (f) {
    case F::I8: each(std::int8_t{}, sample_from_i8); break;
    case F::I16: std::memcpy(out, in, n * 2); break;
    case F::I32: each(std::int32_t{}, sample_from_i32); break;
    case F::U8: each(std::uint8_t{}, sample_from_u8); break;
    case F::U16: each(std::uint16_t{}, sample_from_u16); break;
    case F::F32: each(float{}, sample_from_f32); break;
    case F::F64: each(double{}, sample_from_f64); break;
    default: break;
  }
}

}  // namespace tessaverdin::audio
