// How many processors this process may use, for work that splits itself over threads. Kept apart
// from the child-process runner so that libraries which only size their thread pools need not
// see it.
#pragma once

#include <cstddef>

namespace tessaverdin::platform {

// The processors this process may run on: a CPU set narrower than the machine (taskset, a
// container's limit) counts as it is, so work split by it never oversubscribes.
std::size_t usable_processors() noexcept;

}  // namespace tessaverdin::platform
