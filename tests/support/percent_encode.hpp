// Percent-encoding of a path for the addresses tests ask for: every byte but letters, digits and
// "-_.~" encoded, slashes included, as the front end's encodeURIComponent does.
#pragma once

#include <string>

namespace tessaverdin::testing {

std::string percent_encode(const std::string& s);

}  // namespace tessaverdin::testing
