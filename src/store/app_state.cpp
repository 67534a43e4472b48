/*
 * Each operation holds current_session_lock for its whole read or change, so a compare-and-clear
 * cannot interleave with a set.
 */
#include "store/app_state.hpp"

namespace tessaverdin::store {

void set_current_session(AppState& state, std::filesystem::path dir) {
  std::lock_guard<std::mutex> g(*state.current_session_lock);
  *state.current_session_dir = std::move(dir);
}

std::optional<std::filesystem::path> current_session_snapshot(const AppState& state) {
  std::lock_guard<std::mutex> g(*state.current_session_lock);
  // Returns a copy, which the caller uses after the lock is released.
  return *state.current_session_dir;
}

bool clear_current_session_if(AppState& state, const std::filesystem::path& dir) {
  std::lock_guard<std::mutex> g(*state.current_session_lock);
  if (!*state.current_session_dir || **state.current_session_dir != dir) return false;
  state.current_session_dir->reset();
  return true;
}

}  // namespace tessaverdin::store
