// Moving a session's audio.wav aside before it is replaced, under "audio_{%Y%m%d_%H%M%S}.wav".
// An existing file is never replaced: a name already taken (two archives within one second)
// gets "_2", "_3", ... before the extension.
#pragma once

#include <filesystem>
#include <string>

#include "common/time.hpp"
#include "store/session_layout.hpp"

namespace tessaverdin::audio {

using store::kAudioFileName;

// Moves <dir>/audio.wav aside; returns the new file name (no folder). Throws Error(os text).
std::string archive_audio(const std::filesystem::path& dir, SystemTime now);

}  // namespace tessaverdin::audio
