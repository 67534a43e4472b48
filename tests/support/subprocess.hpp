// Runs a program with given standard input and environment additions, collecting its output
// and exit code. An empty environment value unsets the variable.
#pragma once

#include <map>
#include <optional>
#include <string>
#include <vector>

namespace tessaverdin::testing {

struct ProcessResult {
  int exit_code = -1;  // 128 + signal when killed by a signal
  std::string out;
  std::string err;
};

ProcessResult run_process(const std::vector<std::string>& argv, const std::string& input,
                          const std::map<std::string, std::string>& env = {},
                          std::optional<unsigned> uid = std::nullopt, int timeout_seconds = 120);

std::vector<std::string> split_lines(const std::string& text);

}  // namespace tessaverdin::testing
