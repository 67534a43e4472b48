#pragma once

#include <functional>
#include <string>

#include "common/error.hpp"

namespace tessaverdin::testing {

inline constexpr const char* kNoError = "(no error)";

// The text of the Error that `fn` throws, or "(no error)" when it returns: a test compares one
// string whether it expects a refusal or none.
inline std::string error_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.text();
  }
  return kNoError;
}

// The same with the Error's whole cause chain, for a text that names what failed underneath.
inline std::string chain_of(const std::function<void()>& fn) {
  try {
    fn();
  } catch (const Error& e) {
    return e.chain();
  }
  return kNoError;
}

}  // namespace tessaverdin::testing
