#pragma once

#include <functional>
#include <string>

#include "common/error.hpp"

namespace tessaverdin::testing {

// What `show` makes of the Error that `fn` throws, or "(no error)" when it returns.
template <typename Show>
std::string caught_error(const std::function<void()>& fn, Show show) {
  try {
    fn();
  } catch (const Error& e) {
    return show(e);
  }
  return "(no error)";
}

// The text of the Error that `fn` throws, or "(no error)" when it returns: a test compares one
// string whether it expects a refusal or none.
inline std::string error_of(const std::function<void()>& fn) {
  return caught_error(fn, [](const Error& e) { return e.text(); });
}

// The same with the Error's whole cause chain, for a text that names what failed underneath.
inline std::string chain_of(const std::function<void()>& fn) {
  return caught_error(fn, [](const Error& e) { return e.chain(); });
}

}  // namespace tessaverdin::testing
