// What one call costs the program that receives it: the peak resident memory of the headless
// driver (tessaverdin-invoke, the same doors, dispatcher and command thread as the window) and of
// tessaverdin-mcp for one line of a given size and value shape, above the same program's peak
// for a tiny line, as a multiple of the line's size. Each run is a child process of its own
// (peak RSS from wait4); best of --runs.
//
//   tv_bench_call_memory [--mib 1,4,16] [--runs 3]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;

struct Shape {
  const char* name;
  std::string item;  // one array element
};

// Writes prefix, a JSON array of `item` (or, with no item, one string) about `bytes` long, and
// suffix to `path`, a piece at a time: this process must never hold much memory itself, since a
// child's peak RSS starts from the peak of the process that started it.
std::size_t write_line(const fs::path& path, const std::string& prefix, const std::string& item, std::size_t bytes,
                       const std::string& suffix) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::size_t n = std::fwrite(prefix.data(), 1, prefix.size(), f);
  std::string chunk;
  if (bytes == 0) {
    // Nothing between prefix and suffix.
  } else if (item.empty()) {
    chunk = std::string(64 << 10, 'x');
    n += std::fwrite("\"", 1, 1, f);
    for (std::size_t left = bytes - 2; left > 0;) {
      std::size_t k = std::min(left, chunk.size());
      n += std::fwrite(chunk.data(), 1, k, f);
      left -= k;
    }
    n += std::fwrite("\"", 1, 1, f);
  } else {
    std::size_t count = (bytes - 2) / (item.size() + 1);
    n += std::fwrite("[", 1, 1, f);
    for (std::size_t k = 0; k < count; ++k) {
      if (k > 0) chunk.push_back(',');
      chunk += item;
      if (chunk.size() >= (64 << 10) || k + 1 == count) {
        n += std::fwrite(chunk.data(), 1, chunk.size(), f);
        chunk.clear();
      }
    }
    n += std::fwrite("]", 1, 1, f);
  }
  n += std::fwrite(suffix.data(), 1, suffix.size(), f);
  std::fclose(f);
  return n;
}

// Peak RSS in bytes of `exe` reading the file `in` on standard input, HOME in `home`; the first
// line of its answer goes to `answer`. posix_spawn, so that the child never holds a copy of this
// process's memory (a forked copy would count in its peak).
std::size_t peak_rss(const std::string& exe, const fs::path& in, const fs::path& home, std::string& answer) {
  fs::path out = home / "output.txt";
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string home_var = "HOME=" + home.string();
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  char* envp[] = {home_var.data(), const_cast<char*>("PATH=/usr/bin:/bin"), nullptr};
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp) != 0) return 0;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  answer.clear();
  if (std::FILE* f = std::fopen(out.c_str(), "rb")) {
    char buf[200];
    std::size_t n = std::fread(buf, 1, sizeof buf, f);
    answer.assign(buf, n);
    std::fclose(f);
  }
  if (auto nl = answer.find('\n'); nl != std::string::npos) answer.resize(nl);
  if (answer.size() > 70) answer = answer.substr(0, 67) + "...";
  return static_cast<std::size_t>(ru.ru_maxrss) * 1024;
}

std::size_t best(const std::string& exe, const fs::path& in, const fs::path& home, int runs, std::string& answer) {
  std::size_t b = SIZE_MAX;
  for (int r = 0; r < runs; ++r) b = std::min(b, peak_rss(exe, in, home, answer));
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> mibs = {1, 4, 16};
  int runs = 3;
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--runs") == 0) runs = std::atoi(argv[i + 1]);
    if (std::strcmp(argv[i], "--mib") == 0) {
      mibs.clear();
      for (char* p = argv[i + 1]; *p != '\0';) {
        mibs.push_back(std::strtoul(p, &p, 10));
        if (*p == ',') ++p;
      }
    }
  }
  const Shape shapes[] = {
      {"one long string", ""},
      {"small numbers", "1"},
      {"empty strings", "\"\""},
      {"empty objects", "{}"},
      {"document paths", "\"/home/student/Documents/Lectures/Week 01 - Introduction.pdf\""},
  };
  fs::path home = fs::temp_directory_path() / ("tv-bench-call-memory-" + std::to_string(getpid()));
  fs::create_directories(home);
  const std::string invoke = TV_INVOKE_DRIVER;
  const std::string mcp = TV_MCP_SERVER;

  const std::string driver_prefix = R"({"id":1,"cmd":"get_transcription_settings","args":{"x":)";
  const std::string mcp_prefix = R"({"id":1,"jsonrpc":"2.0","method":"ping","params":{"x":)";
  const fs::path in = home / "input.txt";
  std::string answer;
  write_line(in, driver_prefix + "0", "", 0, "}}\n");
  const std::size_t driver_base = best(invoke, in, home, runs, answer);
  write_line(in, mcp_prefix + "0", "", 0, "}}\n");
  const std::size_t mcp_base = best(mcp, in, home, runs, answer);
  std::printf("baseline peak RSS (a tiny line): driver %.1f MiB, MCP server %.1f MiB; best of %d\n\n",
              driver_base / 1048576.0, mcp_base / 1048576.0, runs);
  std::printf("| program | shape | line | peak above baseline | x line | answer |\n|---|---|---:|---:|---:|---|\n");
  struct Program {
    const char* name;
    std::string exe;
    std::size_t base;
    std::string prefix;
    std::vector<std::size_t> mibs;
  };
  // The MCP server drops a line over 4 MiB unread.
  const Program programs[] = {{"driver", invoke, driver_base, driver_prefix, mibs},
                              {"MCP server", mcp, mcp_base, mcp_prefix, {1, 4}}};
  for (const auto& [program, exe, base, prefix, caps] : programs) {
    for (const auto& shape : shapes) {
      for (std::size_t mib : caps) {
        const std::size_t bytes = (mib << 20) - 200;
        const double size = static_cast<double>(write_line(in, prefix, shape.item, bytes, "}}\n"));
        const std::size_t peak = best(exe, in, home, runs, answer);
        const double above = peak > base ? static_cast<double>(peak - base) : 0.0;
        std::printf("| %s | %s | %.1f MiB | %.1f MiB | %.1fx | `%s` |\n", program, shape.name, size / 1048576.0,
                    above / 1048576.0, above / size, answer.c_str());
        std::fflush(stdout);
      }
    }
  }
  fs::remove_all(home);
  return 0;
}
