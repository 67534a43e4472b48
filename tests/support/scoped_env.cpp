/*
 * Records each variable's prior value, or its absence, before applying the new one. The destructor
 * reapplies those records, so a variable that was unset is unset again rather than left set.
 */
#include "support/scoped_env.hpp"

#include <cstdlib>

namespace tessaverdin::testing {

namespace {

void apply(const std::string& name, const std::optional<std::string>& value) {
  if (value) {
    ::setenv(name.c_str(), value->c_str(), 1);
  } else {
    ::unsetenv(name.c_str());
  }
}

}  // namespace

ScopedEnv::ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars) {
  for (const auto& [name, value] : vars) {
    const char* old = std::getenv(name.c_str());
    old_[name] = old ? std::optional<std::string>(old) : std::nullopt;
    apply(name, value);
  }
}

ScopedEnv::~ScopedEnv() {
  for (const auto& [name, value] : old_) apply(name, value);
}

}  // namespace tessaverdin::testing
