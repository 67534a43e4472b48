/*
 * Builds invocation lines and runs the driver once over all of them. run_invoke joins each
 * invocation's compact JSON into newline-separated standard input and starts the child with HOME
 * and working directory set to `home`. It then parses every line of its standard output as JSON.
 */
#include "support/invoke_driver.hpp"

#include "support/child_process.hpp"

namespace tessaverdin::testing {

Json invocation(long id, const std::string& cmd, Json args) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

InvokeRun run_invoke(const std::filesystem::path& home, const std::vector<Json>& invocations,
                     const std::optional<std::string>& tz) {
  std::string input;
  for (const auto& inv : invocations) input += to_compact(inv) + "\n";
  ChildOptions o;
  o.input = input;
  o.env["HOME"] = home.string();
  if (tz) o.env["TZ"] = *tz;
  o.working_dir = home;
  ChildResult child = run_child({kInvokeDriver}, o);

  InvokeRun run;
  run.exit_code = child.exit_code;
  run.out = std::move(child.out);
  run.err = std::move(child.err);
  std::size_t pos = 0;
  while (pos < run.out.size()) {
    std::size_t nl = run.out.find('\n', pos);
    // A final line without a trailing newline is still parsed.
    if (nl == std::string::npos) nl = run.out.size();
    Json line = parse_json(std::string_view(run.out).substr(pos, nl - pos));
    // Only lines with an integer id enter answers, and a later line with the same id overwrites an
    // earlier one.
    if (line.contains("id") && line["id"].is_number_integer()) run.answers[line["id"].get<long>()] = line;
    run.lines.push_back(std::move(line));
    pos = nl + 1;
  }
  return run;
}

}  // namespace tessaverdin::testing
