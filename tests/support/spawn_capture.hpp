// Test helper: runs a program (argv vector, no shell) with given standard input and extra
// environment variables, and captures its exit status, standard output and standard error.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaverdin::testing {

struct SpawnResult {
  int exit_code = -1;  // -1 when killed by a signal
  std::string out;
  std::string err;
};

// `env`: variables set (a value) or removed (nullopt) on top of this process's environment.
SpawnResult spawn_capture(const std::vector<std::string>& argv, const std::string& input = {},
                          const std::map<std::string, std::optional<std::string>>& env = {});

}  // namespace tessaverdin::testing
