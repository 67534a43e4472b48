// The user's home folder, as both programs find it: $HOME when it is set and absolute, else the
// passwd entry of the current user, else none ("no home directory" for the callers).
#pragma once

#include <filesystem>
#include <optional>

namespace tessaverdin::platform {

std::optional<std::filesystem::path> home_dir();

}  // namespace tessaverdin::platform
