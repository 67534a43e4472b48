// Shared libraries loaded on the first call into them instead of at start. Every library named on
// a program's link line is mapped, relocated and initialised before main() runs, and FFmpeg,
// poppler, curl, OpenSSL and PortAudio bring about ninety more with them, none of which the first
// screen needs. A library linked lazily (cmake/lazy_library.cmake) is left off the link line; in
// its place each function the program calls is a small entry of ours of the same name, hidden
// inside the program. The first call of any of them loads the library (dlopen) and looks up all
// of its functions at once; from then on each entry jumps straight to its function, with the
// caller's arguments, return value and exceptions untouched, whatever the function's signature.
//
// When the library cannot be loaded, or lacks one of the functions, that first call and every
// later one throws Error ("{what} could not be loaded: {reason}") at the caller, as if the
// function had thrown it; nothing is loaded half.
//
// The functions a library is called through are listed in a file beside the code that calls
// them (`*.symbols`): a call of a function missing from its list fails to link.
#pragma once

#include <atomic>
#include <cstddef>
#include <mutex>
#include <string>
#include <vector>

namespace tessaverdin::platform {

// What a lazily linked library needs at run time; made once per process, never destroyed.
struct LazyLibraryState {
  std::once_flag once;
  std::atomic<bool> loaded{false};
  std::string error;           // set when loading failed
  std::vector<void*> handles;  // the loaded files, kept open for the rest of the process
};

// One lazily linked library (or a group of libraries called as one, such as FFmpeg's four), as
// cmake/lazy_library.cmake generates it.
struct LazyLibrary {
  const char* what;            // for the error text, e.g. "the audio decoding library (FFmpeg)"
  const char* const* files;    // the files to load, by their shared-object names; null-ended
  const char* const* symbols;  // the functions the program calls, `count` of them
  void** slots;                // where each function's calls jump to; filled in by the load
  std::size_t count;
  LazyLibraryState* state;
};

// Loads `lib` now if it is not loaded yet (later calls return at once); throws Error with the
// reason when it cannot be loaded. Safe from any thread.
void load_library(LazyLibrary& lib);

// Whether `lib` has been loaded in this process.
bool library_loaded(const LazyLibrary& lib) noexcept;

}  // namespace tessaverdin::platform
