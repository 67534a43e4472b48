// Runs the headless driver tessaverdin-invoke as a child process with a given $HOME (and
// optionally TZ), feeding it invocation lines and collecting its answers by id.
#pragma once

#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace tessaverdin::testing {

// The headless driver as the build leaves it.
inline constexpr const char* kInvokeDriver = TV_BINARY_DIR "/src/app/tessaverdin-invoke";

struct InvokeRun {
  int exit_code = -1;
  std::string out;               // standard output, as written
  std::string err;               // standard error
  std::vector<Json> lines;       // every stdout line, parsed
  std::map<long, Json> answers;  // by numeric id: {"ok": ...} or {"err": ...}
};

// `invocations`: one {"id": N, "cmd": ..., "args": ...} per element. Runs in `home` (also the
// working directory) and waits for the driver to exit.
InvokeRun run_invoke(const std::filesystem::path& home, const std::vector<Json>& invocations,
                     const std::optional<std::string>& tz = std::nullopt);

// {"id": id, "cmd": cmd, "args": args}
Json invocation(long id, const std::string& cmd, Json args = Json::object());

}  // namespace tessaverdin::testing
