// A single-producer single-consumer ring of 16-bit samples between the input callback (which
// must never wait) and the capture thread (which writes the file). Lock-free: the producer only
// moves `head_`, the consumer only `tail_`.
#pragma once

#include <algorithm>
#include <atomic>
#include <bit>
#include <cstddef>
#include <cstdint>
#include <memory>

namespace tessaverdin::audio {

class SampleRing {
 public:
  // Capacity is `min_samples` rounded up to a power of two.
  explicit SampleRing(std::size_t min_samples)
      : cap_(std::bit_ceil(std::max<std::size_t>(min_samples, 2))),
        mask_(cap_ - 1),
        buf_(std::make_unique<std::int16_t[]>(cap_)) {}

  std::size_t capacity() const noexcept { return cap_; }

  // Producer: reserves `n` samples and lets `fill(dst, first, count)` write them, in at most two
  // pieces; `first` is the piece's offset within the n. All or nothing: false when full.
  template <class Fill>
  bool try_write(std::size_t n, Fill&& fill) noexcept {
    const std::size_t head = head_.load(std::memory_order_relaxed);
    const std::size_t tail = tail_.load(std::memory_order_acquire);
    if (cap_ - (head - tail) < n) return false;
    const std::size_t at = head & mask_;
    const std::size_t first = std::min(n, cap_ - at);
    fill(buf_.get() + at, std::size_t{0}, first);
    if (first < n) fill(buf_.get(), first, n - first);
    head_.store(head + n, std::memory_order_release);
    return true;
  }

  // Consumer: moves up to `max` samples into `out`; returns the count.
  std::size_t read(std::int16_t* out, std::size_t max) noexcept {
    const std::size_t tail = tail_.load(std::memory_order_relaxed);
    const std::size_t head = head_.load(std::memory_order_acquire);
    const std::size_t n = std::min(max, head - tail);
    const std::size_t at = tail & mask_;
    const std::size_t first = std::min(n, cap_ - at);
    std::copy_n(buf_.get() + at, first, out);
    std::copy_n(buf_.get(), n - first, out + first);
    tail_.store(tail + n, std::memory_order_release);
    return n;
  }

 private:
  const std::size_t cap_;
  const std::size_t mask_;
  std::unique_ptr<std::int16_t[]> buf_;
  alignas(64) std::atomic<std::size_t> head_{0};
  alignas(64) std::atomic<std::size_t> tail_{0};
};

}  // namespace tessaverdin::audio
