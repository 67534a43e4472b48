// How many processors this process may use, for work that splits itself over threads. Kept apart
// from the child-process runner so that libraries which only size their thread pools need not
// see it.
#pragma once

#include <cstddef>

namespace tessaverdin::platform {

// The processors this process may run on: a CPU set narrower than the machine (taskset, a
// container's limit) counts as it is, so work split by it never oversubscribes.
std::size_t usable_processors() noexcept;

// Puts the calling thread, and the threads it starts from then on, behind the rest of the
// machine's work: long background work that fills every processor (an index build) then leaves
// the window, and whatever else the student runs, the time they need. The thread cannot be
// raised again afterwards, so call it on a thread that ends with the work. Best effort: where the
// system refuses, the thread runs on as it was.
void lower_this_thread_priority() noexcept;

}  // namespace tessaverdin::platform
