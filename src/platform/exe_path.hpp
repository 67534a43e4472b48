// The running program's own executable, for callers that need the operating system's reason when
// it cannot be found (home.hpp's current_exe() only says whether it can).
#pragma once

#include <filesystem>

namespace tessaverdin::platform {

// The absolute path of the running executable. Throws Error with the OS text
// ("{strerror} (os error {n})").
std::filesystem::path running_exe_path();

}  // namespace tessaverdin::platform
