// What a very large event log costs the programs that read it: one session whose events.jsonl
// is the given size (markers with notes, transcript lines, slide changes and annotations, in
// the desktop program's form), read by read_events, both exports and the index build in the
// headless driver (tessaverdin-invoke: the same dispatcher and command thread as the window),
// and by get_session and an unindexed search_sessions in tessaverdin-mcp. Each step is a child
// process of its own, started with posix_spawn from this process, which never holds the log:
// the figure is the child's peak RSS (wait4) above the same program's peak for a tiny call, and
// its wall time.
//
//   tv_bench_big_log [--mib 10,32,100,1024] [--work DIR]
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

namespace {

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

constexpr const char* kCourse = "Biology";
constexpr const char* kSession = "Biology_2026-01-12_090000";

// A log of about `bytes`, written a piece at a time: a three-hour lecture's lines, repeated with
// growing positions. The last line holds a word found nowhere else, for the search.
void write_log(const fs::path& path, std::size_t bytes) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::string chunk;
  std::size_t written = 0;
  for (std::uint64_t i = 0; written < bytes; ++i) {
    const std::uint64_t ms = i * 500;
    char line[400];
    int n = 0;
    switch (i % 10) {
      case 0:
      case 1:
      case 2:
        n = std::snprintf(
            line, sizeof line,
            R"({"end_ms":%llu,"source":"whisper","t":"transcript","text":"and the light reactions take place in the thylakoid membrane, line %llu","timestamp_ms":%llu})",
            static_cast<unsigned long long>(ms + 4000), static_cast<unsigned long long>(i),
            static_cast<unsigned long long>(ms));
        break;
      case 3:
        n = std::snprintf(line, sizeof line, R"({"slide_page":%llu,"t":"slide_change","timestamp_ms":%llu})",
                          static_cast<unsigned long long>(i % 40 + 1), static_cast<unsigned long long>(ms));
        break;
      case 4:
        n = std::snprintf(
            line, sizeof line,
            R"({"annotation_id":"a%llu","document_id":"doc_0","geometry":{"content":"chlorophyll absorbs red and blue"},"kind":"highlight","slide_page":3,"style":{"color":"#ffd400"},"t":"slide_annotation","timestamp_ms":%llu})",
            static_cast<unsigned long long>(i), static_cast<unsigned long long>(ms));
        break;
      default:
        n = std::snprintf(
            line, sizeof line,
            R"({"marker":"\u2b50","note":"point %llu about photosynthesis","t":"marker","timestamp_ms":%llu})",
            static_cast<unsigned long long>(i), static_cast<unsigned long long>(ms));
        break;
    }
    chunk.append(line, static_cast<std::size_t>(n));
    chunk.push_back('\n');
    written += static_cast<std::size_t>(n) + 1;
    if (chunk.size() >= (1 << 20)) {
      std::fwrite(chunk.data(), 1, chunk.size(), f);
      chunk.clear();
    }
  }
  chunk += R"({"marker":"!","note":"xylophonist","t":"marker","timestamp_ms":1})";
  chunk.push_back('\n');
  std::fwrite(chunk.data(), 1, chunk.size(), f);
  std::fclose(f);
}

void write_text(const fs::path& path, const std::string& text) {
  std::FILE* f = std::fopen(path.c_str(), "wb");
  std::fwrite(text.data(), 1, text.size(), f);
  std::fclose(f);
}

struct Run {
  double seconds = 0;
  std::size_t peak = 0;
  std::string answer;  // the start of the reply line that answers the last request
};

// `exe` reading `input` on standard input, HOME in `home`.
Run run(const std::string& exe, const std::string& input, const fs::path& home) {
  const fs::path in = home / "input.txt", out = home / "output.txt";
  write_text(in, input);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 0, in.c_str(), O_RDONLY, 0);
  posix_spawn_file_actions_addopen(&fa, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0644);
  posix_spawn_file_actions_addopen(&fa, 2, "/dev/null", O_WRONLY, 0);
  std::string home_var = "HOME=" + home.string();
  char* argv[] = {const_cast<char*>(exe.c_str()), nullptr};
  char* envp[] = {home_var.data(), const_cast<char*>("PATH=/usr/bin:/bin"), const_cast<char*>("TZ=UTC0"), nullptr};
  Run r;
  const auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawn(&pid, exe.c_str(), &fa, nullptr, argv, envp) != 0) return r;
  posix_spawn_file_actions_destroy(&fa);
  int status = 0;
  rusage ru{};
  wait4(pid, &status, 0, &ru);
  r.seconds = std::chrono::duration<double>(Clock::now() - t0).count();
  r.peak = static_cast<std::size_t>(ru.ru_maxrss) * 1024;
  // The start of the output's last line: the lines before it may be a gigabyte.
  if (std::FILE* f = std::fopen(out.c_str(), "rb")) {
    std::vector<char> buf(1 << 20);
    long at = 0, last = 0, prev = 0;
    for (std::size_t got; (got = std::fread(buf.data(), 1, buf.size(), f)) > 0; at += static_cast<long>(got)) {
      for (std::size_t k = 0; k < got; ++k) {
        if (buf[k] == '\n') {
          prev = last;
          last = at + static_cast<long>(k) + 1;
        }
      }
    }
    // A final line feed ends the last line; the line starts after the one before it.
    std::fseek(f, last == at ? prev : last, SEEK_SET);
    std::size_t got = std::fread(buf.data(), 1, 160, f);
    r.answer.assign(buf.data(), got);
    std::fclose(f);
  }
  if (auto nl = r.answer.find('\n'); nl != std::string::npos) r.answer.resize(nl);
  if (r.answer.size() > 110) r.answer = r.answer.substr(0, 107) + "...";
  return r;
}

std::string mib(std::size_t bytes) {
  char b[32];
  std::snprintf(b, sizeof b, "%.1f MiB", static_cast<double>(bytes) / 1048576.0);
  return b;
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {10, 32, 100, 1024};
  fs::path work = fs::temp_directory_path() / ("tv-bench-big-log-" + std::to_string(getpid()));
  for (int i = 1; i + 1 < argc; i += 2) {
    if (std::strcmp(argv[i], "--work") == 0) work = argv[i + 1];
    if (std::strcmp(argv[i], "--mib") == 0) {
      sizes.clear();
      for (char* p = argv[i + 1]; *p != '\0';) {
        sizes.push_back(std::strtoul(p, &p, 10));
        if (*p == ',') ++p;
      }
    }
  }
  const std::string invoke = TV_INVOKE_DRIVER;
  const std::string mcp = TV_MCP_SERVER;
  const fs::path session = work / "Tessaverdin" / kCourse / kSession;
  fs::create_directories(session);
  write_text(
      session / "session.json",
      std::string(R"({"session_id":")") + kSession + R"(","course":")" + kCourse +
          R"(","date":"2026-01-12","created_at":"2026-01-12T09:00:00+00:00","audio_file":"audio.wav","documents":[]})");

  const std::string open = std::string(R"({"id":1,"cmd":"open_session","args":{"course":")") + kCourse +
                           R"(","sessionId":")" + kSession + "\"}}\n";
  auto driver = [&](const char* cmd) { return open + R"({"id":2,"cmd":")" + cmd + "\",\"args\":{}}\n"; };
  auto tool = [&](const std::string& name, const std::string& args) {
    return std::string(R"({"jsonrpc":"2.0","id":1,"method":"tools/call","params":{"name":")") + name +
           R"(","arguments":)" + args + "}}\n";
  };
  const std::string where = std::string(R"({"course":")") + kCourse + R"(","session_id":")" + kSession + "\"}";

  const Run driver_base = run(invoke,
                              R"({"id":1,"cmd":"get_transcription_settings","args":{}})"
                              "\n",
                              work);
  const Run mcp_base = run(mcp,
                           R"({"jsonrpc":"2.0","id":1,"method":"ping"})"
                           "\n",
                           work);
  std::printf("baseline peak RSS (a tiny call): driver %s, MCP server %s\n\n", mib(driver_base.peak).c_str(),
              mib(mcp_base.peak).c_str());
  std::printf("| log | step | time | peak above baseline | x log | answer |\n|---|---|---:|---:|---:|---|\n");
  for (std::size_t size : sizes) {
    fs::remove_all(work / "Tessaverdin" / ".index");
    write_log(session / "events.jsonl", size << 20);
    const std::size_t log = fs::file_size(session / "events.jsonl");
    struct Step {
      const char* name;
      const std::string* exe;
      std::size_t base;
      std::string input;
    };
    const Step steps[] = {
        {"read_events", &invoke, driver_base.peak, driver("read_events")},
        {"export_json", &invoke, driver_base.peak, driver("export_json")},
        {"export_markdown", &invoke, driver_base.peak, driver("export_markdown")},
        {"MCP get_session", &mcp, mcp_base.peak, tool("get_session", where)},
        {"MCP search_sessions (no index)", &mcp, mcp_base.peak, tool("search_sessions", R"({"query":"xylophonist"})")},
        {"build_search_index", &invoke, driver_base.peak,
         R"({"id":1,"cmd":"build_search_index","args":{}})"
         "\n"},
    };
    for (const Step& s : steps) {
      Run r = run(*s.exe, s.input, work);
      const double above = r.peak > s.base ? static_cast<double>(r.peak - s.base) : 0.0;
      std::printf("| %s | %s | %.2f s | %s | %.2fx | `%s` |\n", mib(log).c_str(), s.name, r.seconds,
                  mib(static_cast<std::size_t>(above)).c_str(), above / static_cast<double>(log), r.answer.c_str());
      std::fflush(stdout);
    }
    fs::remove(session / "export.json");
    fs::remove(session / "export.md");
  }
  fs::remove_all(work);
  return 0;
}
