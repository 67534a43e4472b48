#include "index_builder.hpp"

namespace tessaverdin::bench {

// The search library's build is not part of this tree yet.
std::string build_index_for(const std::filesystem::path&) { return ""; }

}  // namespace tessaverdin::bench
