// The course and session walk of the index build: the sorted names of the real sub-folders of a
// folder. Same rule as the session store's listing (links are not followed, names beginning
// with "." and names that are not valid UTF-8 are left out, byte order); kept here so that the
// search library does not need the rest of the store.
#pragma once

#include <filesystem>
#include <string>
#include <vector>

namespace tessaverdin::search {

// An unexaminable or missing folder gives an empty list; a failing listing throws Error with
// the OS text.
std::vector<std::string> list_subdirs(const std::filesystem::path& folder);

}  // namespace tessaverdin::search
