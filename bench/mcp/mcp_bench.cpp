// Benchmark of tessaverdin-mcp on the search benchmark's data tree (500 sessions by default):
// the time from process start to the initialize reply, and the wall time of list_sessions,
// get_session, search_transcripts and search_sessions, with the index present and absent (the
// scans), against `rg -i` over the same tree. Prints one line per figure.
//
//   tv_mcp_bench [--sessions N] [--runs N] [--keep 1] [--list-only 1] [--compare SERVER]
//
// --list-only stops after start-up and list_sessions. --compare names another build of the
// server: list_sessions is then timed on both, one long-running process each, call by call in
// turn (so that a change in the machine's load does not decide the ratio), and their answers are
// compared byte for byte.
#include <fcntl.h>
#include <spawn.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include <fmt/format.h>

#include "common/json.hpp"
#include "index_builder.hpp"
#include "tree_generator.hpp"

extern char** environ;

namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;
using tessaverdin::Json;

namespace {

double ms_since(Clock::time_point t0) { return std::chrono::duration<double, std::milli>(Clock::now() - t0).count(); }

struct Stats {
  double median = 0, p95 = 0, min = 0;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  Stats s;
  s.min = v.front();
  s.median = v[v.size() / 2];
  s.p95 = v[std::min(v.size() - 1, (v.size() * 95) / 100)];
  return s;
}

class Server {
 public:
  Server(const std::string& bin, const fs::path& home) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_adddup2(&fa, in[0], 0);
    posix_spawn_file_actions_adddup2(&fa, out[1], 1);
    std::string home_var = "HOME=" + home.string();
    std::string b = bin;
    char* argv[] = {b.data(), nullptr};
    char* envp[] = {home_var.data(), nullptr};
    int rc = posix_spawn(&pid_, b.c_str(), &fa, nullptr, argv, envp);
    posix_spawn_file_actions_destroy(&fa);
    ::close(in[0]);
    ::close(out[1]);
    if (rc != 0) throw std::runtime_error("spawn " + bin);
    to_ = in[1];
    from_ = out[0];
  }
  ~Server() {
    if (to_ >= 0) ::close(to_);
    ::close(from_);
    int st;
    ::waitpid(pid_, &st, 0);
  }

  pid_t pid() const { return pid_; }

  // Sends one line and returns the reply line.
  std::string round_trip(const std::string& line) {
    std::string l = line + "\n";
    for (std::size_t done = 0; done < l.size();) {
      ssize_t n = ::write(to_, l.data() + done, l.size() - done);
      if (n <= 0) throw std::runtime_error("write to server");
      done += static_cast<std::size_t>(n);
    }
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        std::string reply = buf_.substr(0, nl);
        buf_.erase(0, nl + 1);
        return reply;
      }
      char tmp[65536];
      ssize_t n = ::read(from_, tmp, sizeof tmp);
      if (n <= 0) throw std::runtime_error("server closed its output");
      buf_.append(tmp, static_cast<std::size_t>(n));
    }
  }

 private:
  pid_t pid_ = -1;
  int to_ = -1, from_ = -1;
  std::string buf_;
};

std::string tool_call(std::string_view tool, const Json& args) {
  Json req{{"jsonrpc", "2.0"}, {"id", 1}, {"method", "tools/call"}, {"params", {{"name", tool}, {"arguments", args}}}};
  return tessaverdin::to_compact(req);
}

// Hits in a tools/call reply (array results), or -1.
long hit_count(const std::string& reply) {
  Json r = tessaverdin::parse_json(reply);
  Json text = tessaverdin::parse_json(r["result"]["content"][0]["text"].get<std::string>());
  return text.is_array() ? static_cast<long>(text.size()) : -1;
}

Stats time_runs(int runs, const std::function<void()>& f) {
  f();  // warm the page cache and the process
  std::vector<double> t;
  for (int k = 0; k < runs; ++k) {
    auto t0 = Clock::now();
    f();
    t.push_back(ms_since(t0));
  }
  return stats(t);
}

void print(std::string_view what, const Stats& s, std::string_view extra = "") {
  fmt::print("{:<58} median {:8.2f} ms   p95 {:8.2f} ms   min {:8.2f} ms{}\n", what, s.median, s.p95, s.min, extra);
  std::fflush(stdout);
}

int run_and_wait(std::vector<std::string> args) {
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  pid_t pid;
  int rc = posix_spawnp(&pid, argv[0], &fa, nullptr, argv.data(), environ);
  posix_spawn_file_actions_destroy(&fa);
  if (rc != 0) return -1;
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

// Resident memory of a process, from its status file.
double rss_mib(pid_t pid) {
  std::FILE* f = std::fopen(fmt::format("/proc/{}/status", pid).c_str(), "r");
  if (f == nullptr) return -1;
  char line[256];
  double kb = -1;
  while (std::fgets(line, sizeof line, f) != nullptr) {
    if (std::strncmp(line, "VmRSS:", 6) == 0) kb = std::atof(line + 6);
  }
  std::fclose(f);
  return kb / 1024.0;
}

}  // namespace

int main(int argc, char** argv) {
  std::signal(SIGPIPE, SIG_IGN);
  tessaverdin::bench::TreeShape shape;
  shape.sessions = 500;
  int runs = 20;
  bool keep = false;
  bool list_only = false;
  std::string other;
  for (int k = 1; k + 1 < argc; k += 2) {
    std::string a = argv[k];
    std::string v = argv[k + 1];
    if (a == "--sessions") shape.sessions = std::stoul(v);
    if (a == "--runs") runs = std::stoi(v);
    if (a == "--keep") keep = std::stoi(v) != 0;
    if (a == "--list-only") list_only = std::stoi(v) != 0;
    if (a == "--compare") other = v;
  }
  std::string bin = TV_MCP_SERVER;

  char tmpl[] = "/tmp/tv-mcp-bench-XXXXXX";
  if (::mkdtemp(tmpl) == nullptr) return 1;
  fs::path home = tmpl;
  fs::path root = home / "Tessaverdin";
  auto t0 = Clock::now();
  std::size_t files = tessaverdin::bench::generate_tree(root, shape);
  std::uintmax_t bytes = 0;
  for (auto& e : fs::recursive_directory_iterator(root)) {
    if (e.is_regular_file()) bytes += e.file_size();
  }
  fmt::print("tree: {} sessions, {} files, {:.1f} MiB, written in {:.0f} ms\n", shape.sessions, files,
             static_cast<double>(bytes) / 1048576.0, ms_since(t0));

  // Start-up: process start to the initialize reply, a fresh process each time.
  const std::string init = R"({"jsonrpc":"2.0","id":1,"method":"initialize","params":{}})";
  print("start to initialize reply", time_runs(runs * 2, [&] {
          Server s(bin, home);
          s.round_trip(init);
        }));

  Json one{{"course", tessaverdin::bench::kCourses[3]}, {"session_id", ""}};
  for (auto& e : fs::directory_iterator(root / tessaverdin::bench::kCourses[3])) {
    one["session_id"] = e.path().filename().string();
    break;
  }
  auto call_case = [&](Server& s, std::string_view label, std::string_view tool, const Json& args) {
    std::string req = tool_call(tool, args);
    long hits = hit_count(s.round_trip(req));
    Stats r = time_runs(runs, [&] { s.round_trip(req); });
    print(fmt::format("{} {}", tool, label), r, hits >= 0 ? fmt::format("   ({} hits)", hits) : "");
    return r;
  };
  // A word that is nowhere in the tree makes every scan read everything; the planted rare word
  // stands in every 7th session; the most common vocabulary word fills top_k at once.
  const std::string absent_word = "thermohaline";
  auto absent = Json{{"query", absent_word}};
  auto rare = Json{{"query", tessaverdin::bench::kRareWord}};
  auto common = Json{{"query", tessaverdin::bench::vocabulary_word(0)}};

  if (!other.empty()) {
    Server ours(bin, home), theirs(other, home);
    ours.round_trip(init);
    theirs.round_trip(init);
    const std::string req = tool_call("list_sessions", Json::object());
    bool same = ours.round_trip(req) == theirs.round_trip(req);  // cold: every record read
    same = ours.round_trip(req) == theirs.round_trip(req) && same;
    std::vector<double> t_ours, t_theirs;
    for (int k = 0; k < runs; ++k) {
      for (int turn = 0; turn < 2; ++turn) {
        bool mine = (turn == 0) == (k % 2 == 0);
        auto t0 = Clock::now();
        (mine ? ours : theirs).round_trip(req);
        (mine ? t_ours : t_theirs).push_back(ms_since(t0));
      }
    }
    print("list_sessions (all), this build", stats(t_ours));
    print("list_sessions (all), --compare build", stats(t_theirs));
    fmt::print("answers of the two builds: {}\n", same ? "the same bytes" : "DIFFERENT");
  }

  Stats scan_transcripts, scan_sessions;
  if (list_only) {
    Server s(bin, home);
    s.round_trip(init);
    auto t_first = Clock::now();
    s.round_trip(tool_call("list_sessions", Json::object()));
    fmt::print("{:<58} {:8.2f} ms\n", "list_sessions (all), first call (cache cold)", ms_since(t_first));
    call_case(s, "(all)", "list_sessions", Json::object());
    if (keep) {
      fmt::print("tree kept at {}\n", home.string());
    } else {
      fs::remove_all(home);
    }
    return 0;
  }
  {
    fmt::print("-- index absent (file scans)\n");
    Server s(bin, home);
    s.round_trip(init);
    // The first list reads every record into the server's session cache; later calls look at
    // each record's identity. Anchors: a call that lists only the root, and the walk over the
    // course folders alone (readdir, in this process).
    auto t_first = Clock::now();
    s.round_trip(tool_call("list_sessions", Json::object()));
    fmt::print("{:<58} {:8.2f} ms\n", "list_sessions (all 500), first call (cache cold)", ms_since(t_first));
    call_case(s, "(all 500)", "list_sessions", Json::object());
    call_case(s, "(root only, anchor)", "list_courses", Json::object());
    print("walk of the course folders (readdir only, anchor)", time_runs(runs, [&] {
            std::size_t n = 0;
            for (auto& c : fs::directory_iterator(root)) {
              if (!c.is_directory() || c.path().filename().string().front() == '.') continue;
              for (auto& e : fs::directory_iterator(c.path())) n += e.is_directory() ? 1 : 0;
            }
            if (n == 0) std::abort();
          }));
    call_case(s, "(one session)", "get_session", one);
    scan_transcripts = call_case(s, "absent word, full scan", "search_transcripts", absent);
    call_case(s, "rare word, top_k 20", "search_transcripts", rare);
    call_case(s, "common word, top_k 20", "search_transcripts", common);
    scan_sessions = call_case(s, "absent word, full scan", "search_sessions", absent);
    call_case(s, "rare word, top_k 20", "search_sessions", rare);
    call_case(s, "common word, top_k 20", "search_sessions", common);
  }
  std::string needle = absent_word;
  Stats rg = time_runs(runs, [&] { run_and_wait({"rg", "-i", "-c", needle, root.string()}); });
  print("rg -i (whole tree, all threads)", rg);
  Stats rg1 = time_runs(runs, [&] { run_and_wait({"rg", "-j1", "-i", "-c", needle, root.string()}); });
  print("rg -i -j1 (whole tree, one thread)", rg1);
  fmt::print("scan / rg: search_transcripts {:.2f}x, search_sessions {:.2f}x (one-thread rg: {:.2f}x, {:.2f}x)\n",
             scan_transcripts.median / rg.median, scan_sessions.median / rg.median,
             scan_transcripts.median / rg1.median, scan_sessions.median / rg1.median);

  std::string built = tessaverdin::bench::build_index_for(home);
  if (built.empty()) {
    fmt::print("-- index present: no index build available in this tree\n");
  } else {
    fmt::print("-- index present ({})\n", built);
    Server s(bin, home);
    s.round_trip(init);
    call_case(s, "absent word", "search_transcripts", absent);
    call_case(s, "rare word, top_k 20", "search_transcripts", rare);
    call_case(s, "common word, top_k 20", "search_transcripts", common);
    // The first marker walk reads every log into the server's marker cache; later calls only
    // look at each log's identity.
    double rss_before = rss_mib(s.pid());
    auto t_first = Clock::now();
    s.round_trip(tool_call("search_sessions", absent));
    fmt::print("{:<58} {:8.2f} ms\n", "search_sessions absent word, first call (cache cold)", ms_since(t_first));
    fmt::print("{:<58} {:8.2f} MiB (RSS {:.1f} -> {:.1f} MiB)\n", "marker cache, server RSS growth",
               rss_mib(s.pid()) - rss_before, rss_before, rss_mib(s.pid()));
    call_case(s, "absent word (+ marker cache)", "search_sessions", absent);
    call_case(s, "rare word, top_k 20", "search_sessions", rare);
    call_case(s, "common word, top_k 20", "search_sessions", common);
    Json no_markers = common;
    no_markers["include"] = {"transcript", "slide", "highlight", "note"};
    call_case(s, "common word, index sources only", "search_sessions", no_markers);
  }
  if (keep) {
    fmt::print("tree kept at {}\n", home.string());
  } else {
    fs::remove_all(home);
  }
  return 0;
}
