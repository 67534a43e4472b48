/*
 * Points $HOME at the given directory for a single search index rebuild with a discarding event
 * sink, times that rebuild, puts the previous $HOME back (or unsets it if there was none), and
 * returns the chunk count and build time as one line of text.
 */
#include "index_builder.hpp"

#include <chrono>
#include <cstdlib>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "common/event_sink.hpp"
#include "search/build.hpp"

namespace tessaverdin::bench {

std::string build_index_for(const std::filesystem::path& home) {
  // The build finds the data root through $HOME, as both programs do.
  std::optional<std::string> old;
  // An unset HOME leaves the optional empty, so afterwards HOME is unset again rather than set to
  // an empty string.
  if (const char* h = std::getenv("HOME")) old = h;
  ::setenv("HOME", home.c_str(), 1);
  NullEventSink sink;
  auto t0 = std::chrono::steady_clock::now();
  search::IndexStatus st = search::rebuild_index(sink);
  double ms = std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count();
  if (old) {
    ::setenv("HOME", old->c_str(), 1);
  } else {
    ::unsetenv("HOME");
  }
  return fmt::format("{} chunks, built in {:.0f} ms", st.total_chunks, ms);
}

}  // namespace tessaverdin::bench
