// The recorder's and the import's way into a session's events.jsonl.
#pragma once

#include <filesystem>

#include "common/json.hpp"

namespace tessaverdin::audio {

// Appends `event` as one line of <session_dir>/events.jsonl. Throws Error: "opening {path}"
// around the OS error, or the OS error of the write.
void append_session_event(const std::filesystem::path& session_dir, const Json& event);

}  // namespace tessaverdin::audio
