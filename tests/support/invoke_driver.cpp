#include "support/invoke_driver.hpp"

#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <stdexcept>

#include "support/temp_dir.hpp"

namespace tessaverdin::testing {

namespace {

// The environment of this process with HOME (and TZ) replaced.
std::vector<std::string> child_env(const std::filesystem::path& home, const std::optional<std::string>& tz) {
  std::vector<std::string> env;
  for (char** e = environ; *e != nullptr; ++e) {
    std::string_view kv = *e;
    if (kv.rfind("HOME=", 0) == 0 || (tz && kv.rfind("TZ=", 0) == 0)) continue;
    env.emplace_back(kv);
  }
  env.push_back("HOME=" + home.string());
  if (tz) env.push_back("TZ=" + *tz);
  return env;
}

}  // namespace

Json invocation(long id, const std::string& cmd, Json args) {
  return Json{{"id", id}, {"cmd", cmd}, {"args", std::move(args)}};
}

InvokeRun run_invoke(const std::filesystem::path& home, const std::vector<Json>& invocations,
                     const std::optional<std::string>& tz) {
  TempDir io;
  std::string input;
  for (const auto& inv : invocations) input += to_compact(inv) + "\n";
  write_text(io / "stdin", input);

  const std::string binary = TV_BINARY_DIR "/src/app/tessaverdin-invoke";
  std::vector<std::string> env = child_env(home, tz);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::string in_path = (io / "stdin").string(), out_path = (io / "stdout").string(),
              err_path = (io / "stderr").string(), dir = home.string();

  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error("fork failed");
  if (pid == 0) {
    int in = ::open(in_path.c_str(), O_RDONLY);
    int out = ::open(out_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    int err = ::open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
    if (in < 0 || out < 0 || err < 0 || ::dup2(in, 0) < 0 || ::dup2(out, 1) < 0 || ::dup2(err, 2) < 0 ||
        ::chdir(dir.c_str()) != 0) {
      _exit(127);
    }
    char* argv[] = {const_cast<char*>(binary.c_str()), nullptr};
    ::execve(binary.c_str(), argv, envp.data());
    _exit(127);
  }
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0) {
  }

  InvokeRun run;
  run.exit_code = WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  run.out = read_text(io / "stdout");
  run.err = read_text(io / "stderr");
  std::size_t pos = 0;
  while (pos < run.out.size()) {
    std::size_t nl = run.out.find('\n', pos);
    if (nl == std::string::npos) nl = run.out.size();
    Json line = parse_json(std::string_view(run.out).substr(pos, nl - pos));
    if (line.contains("id") && line["id"].is_number_integer()) run.answers[line["id"].get<long>()] = line;
    run.lines.push_back(std::move(line));
    pos = nl + 1;
  }
  return run;
}

}  // namespace tessaverdin::testing
