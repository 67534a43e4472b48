#pragma once

#include <functional>
#include <string>

#include "common/error.hpp"

namespace tessaverdin::testing {

// The text of the Error that `fn` throws, or "(no error)" when it returns: a test compares one
// string whether it expects a refusal or none.
inline std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.text();
  }
  return "(no error)";
}

}  // namespace tessaverdin::testing
