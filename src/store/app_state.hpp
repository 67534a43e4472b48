// The shared records of the desktop program: AppState (the current session and the recorder)
// and TokenWaiters (sign-in token requests waiting for the front end). Created once at start-up,
// alive for the whole process, reached only through their own locks and atomics. No operation
// takes two of these locks at once.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <future>
#include <map>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>

namespace tessaverdin::store {

// One running take. The flags and counter are shared with the capture thread and the block
// callback; `backend` is the recorder's own per-take data (stream, writer, ...).
struct ActiveRecording {
  std::shared_ptr<std::atomic<bool>> stop_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<bool>> pause_flag = std::make_shared<std::atomic<bool>>(false);
  std::shared_ptr<std::atomic<std::uint64_t>> samples_written =
      std::make_shared<std::atomic<std::uint64_t>>(0);
  std::optional<std::thread> capture_thread;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
  std::shared_ptr<void> backend;
};

// What the readers answered on arrival (recording_state, current_time_ms) need of the running
// take. They must not wait for RecorderState::lock, which start_recording holds for up to 5 s.
struct RecordingView {
  std::shared_ptr<std::atomic<bool>> pause_flag;
  std::shared_ptr<std::atomic<std::uint64_t>> samples_written;
  std::uint32_t sample_rate = 0;
  std::uint16_t channels = 0;
};

struct RecorderState {
  std::mutex lock;                       // guards `active`
  std::optional<ActiveRecording> active;  // empty when idle
  std::mutex view_lock;                   // guards `view`; held only to copy or replace it
  std::shared_ptr<const RecordingView> view;  // set while a take is active
  std::atomic<std::uint64_t> last_elapsed_ms{0};
  std::atomic<std::uint64_t> last_sample_rate{0};
  std::atomic<std::uint64_t> last_channels{0};

  void reset_last_values() noexcept {
    last_elapsed_ms.store(0, std::memory_order_relaxed);
    last_sample_rate.store(0, std::memory_order_relaxed);
    last_channels.store(0, std::memory_order_relaxed);
  }
};

struct AppState {
  std::shared_ptr<std::mutex> current_session_lock = std::make_shared<std::mutex>();
  std::shared_ptr<std::optional<std::filesystem::path>> current_session_dir =
      std::make_shared<std::optional<std::filesystem::path>>();
  std::shared_ptr<RecorderState> recorder = std::make_shared<RecorderState>();
};

void set_current_session(AppState& state, std::filesystem::path dir);
std::optional<std::filesystem::path> current_session_snapshot(const AppState& state);
// Clears the current session when it is still `dir` (compared as stored); says whether it did.
bool clear_current_session_if(AppState& state, const std::filesystem::path& dir);

// Nonce -> the one-shot reply channel of the token request waiting for it.
struct TokenWaiters {
  std::mutex lock;
  std::map<std::uint64_t, std::shared_ptr<std::promise<std::string>>> waiting;
};

}  // namespace tessaverdin::store
