// The running program's own executable, with the operating system's reason when it cannot be
// found.
#pragma once

#include <filesystem>

namespace tessaverdin::platform {

// The absolute path of the running executable. Throws Error with the OS text
// ("{strerror} (os error {n})").
std::filesystem::path running_exe_path();

}  // namespace tessaverdin::platform
