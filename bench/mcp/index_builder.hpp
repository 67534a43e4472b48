// Builds the full-text index of the benchmark tree with the desktop program's own build, when
// this tree has it. Returns a short description, or "" when no build is available.
#pragma once

#include <filesystem>
#include <string>

namespace tessaverdin::bench {

std::string build_index_for(const std::filesystem::path& home);

}  // namespace tessaverdin::bench
