// Test helper: sets (or unsets, with nullopt) environment variables for a scope and restores their
// old values afterwards.
#pragma once

#include <map>
#include <optional>
#include <string>

namespace tessaverdin::testing {

class ScopedEnv {
 public:
  explicit ScopedEnv(const std::map<std::string, std::optional<std::string>>& vars);
  ~ScopedEnv();
  ScopedEnv(const ScopedEnv&) = delete;
  ScopedEnv& operator=(const ScopedEnv&) = delete;

 private:
  std::map<std::string, std::optional<std::string>> old_;
};

}  // namespace tessaverdin::testing
