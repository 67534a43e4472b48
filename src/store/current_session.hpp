// The session the desktop program has open: its folder, or none. Created once at start-up and
// alive for the whole process; read and changed only through the operations below, each
// under the record's own lock, which is never held across anything else.
#pragma once

#include <filesystem>
#include <mutex>
#include <optional>

namespace tessaverdin::store {

struct CurrentSession {
  mutable std::mutex lock;  // guards `dir`
  std::optional<std::filesystem::path> dir;
};

void set_current_session(CurrentSession& current, std::filesystem::path dir);
std::optional<std::filesystem::path> current_session_snapshot(const CurrentSession& current);
// The current session folder, or Error "no active session": the one check every command that
// needs a session makes.
std::filesystem::path require_current_session(const CurrentSession& current);
// Clears the current session when it is still `dir` (compared as stored); says whether it did.
bool clear_current_session_if(CurrentSession& current, const std::filesystem::path& dir);

}  // namespace tessaverdin::store
