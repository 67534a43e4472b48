// A folder and a link to a folder elsewhere, swapped in one step over and over on a thread of its
// own: a name checked and then opened again names one or the other by the time it is opened, so
// code that checks a path first and opens it later is caught reaching outside.
#pragma once

#include <atomic>
#include <cstdint>
#include <filesystem>
#include <thread>

namespace tessaverdin::testing {

class LinkSwapper {
 public:
  // `folder` is a real folder and `link` a link to a folder outside; they trade places until
  // the swapper ends, and are left as they were given.
  LinkSwapper(std::filesystem::path folder, std::filesystem::path link);
  ~LinkSwapper();
  LinkSwapper(const LinkSwapper&) = delete;
  LinkSwapper& operator=(const LinkSwapper&) = delete;

  std::uint64_t swaps() const { return swaps_.load(); }

 private:
  std::filesystem::path folder_, link_;
  std::atomic<bool> stop_{false};
  std::atomic<std::uint64_t> swaps_{0};
  std::thread thread_;
};

}  // namespace tessaverdin::testing
