/*
 * Keeps the open session folder behind CurrentSession's mutex, and each operation locks only for
 * its own read or write. require_current_session works from the snapshot, so the lock is already
 * released when it throws.
 */
#include "store/current_session.hpp"

#include "common/error.hpp"

namespace tessaverdin::store {

void set_current_session(CurrentSession& current, std::filesystem::path dir) {
  std::lock_guard<std::mutex> g(current.lock);
  current.dir = std::move(dir);
}

std::optional<std::filesystem::path> current_session_snapshot(const CurrentSession& current) {
  std::lock_guard<std::mutex> g(current.lock);
  return current.dir;
}

std::filesystem::path require_current_session(const CurrentSession& current) {
  auto dir = current_session_snapshot(current);
  if (!dir) throw Error("no active session");
  return *dir;
}

bool clear_current_session_if(CurrentSession& current, const std::filesystem::path& dir) {
  std::lock_guard<std::mutex> g(current.lock);
  if (!current.dir || *current.dir != dir) return false;
  current.dir.reset();
  return true;
}

}  // namespace tessaverdin::store
