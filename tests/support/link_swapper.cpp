#include "support/link_swapper.hpp"

#include "platform/file.hpp"

namespace tessaverdin::testing {

LinkSwapper::LinkSwapper(std::filesystem::path folder, std::filesystem::path link)
    : folder_(std::move(folder)), link_(std::move(link)) {
  thread_ = std::thread([this] {
    while (!stop_.load(std::memory_order_relaxed)) {
      if (platform::exchange_entries(folder_, link_) == 0) swaps_.fetch_add(1, std::memory_order_relaxed);
    }
  });
}

LinkSwapper::~LinkSwapper() {
  stop_ = true;
  thread_.join();
  // An odd count leaves the two the other way round.
  if (swaps_.load() % 2 == 1) platform::exchange_entries(folder_, link_);
}

}  // namespace tessaverdin::testing
