// The recorder's shared record: the running take, if any, and what the last one left for the
// readers answered on arrival. Created once at start-up and alive for the whole process.
#pragma once

#include <atomic>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <thread>

namespace tessaverdin::audio {

// The recorder's own per-take data (stream, writer, ...), defined with the recorder.
struct Take;

// One running take. The flags and counter are shared with the capture thread and the block
// callback.
struct ActiveRecording {
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pause_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> samples_written = std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<std::thread> capture_thread;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::shared_ptr<Take> take;
};

// What the readers answered on arrival (recording_state, current_time_ms) need of the running
// take. They must not wait for RecorderState::lock, which start_recording holds for up to 5 s.
struct RecordingView {
  std::shared_ptr<Take> take;  // for whether it still saves
  std::shared_ptr<std::atomic<bool>> pause_flag;
  std::shared_ptr<std::atomic<std::uint64_t>> samples_written;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

struct RecorderState {
  std::mutex lock;                            // guards `active`
  std::optional<ActiveRecording> active;      // empty when idle
  std::mutex view_lock;                       // guards `view`; held only to copy or replace it
  std::shared_ptr<const RecordingView> view;  // set while a take is active
  std::atomic<std::uint64_t> last_elapsed_ms{0};
  std::atomic<std::uint64_t> last_sample_rate{0};
  std::atomic<std::uint64_t> last_channels{0};

  // Another session became current: the last take's values belong to the one before.
  void reset_last_values() noexcept {
    last_elapsed_ms.store(0, std::memory_order_relaxed);
    last_sample_rate.store(0, std::memory_order_relaxed);
    last_channels.store(0, std::memory_order_relaxed);
  }
};

}  // namespace tessaverdin::audio
