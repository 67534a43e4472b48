#include "platform/process.hpp"

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>

#include <fmt/format.h>

#include "common/text.hpp"
#include "platform/file.hpp"

extern char** environ;

namespace tessaverdin::platform {

namespace {

// Kills and reaps the child unless `release` says it already has been; keeps a failed run from
// leaving a running child or a zombie behind, whatever was thrown.
class ChildGuard {
 public:
  explicit ChildGuard(pid_t pid) : pid_(pid) {}
  ChildGuard(const ChildGuard&) = delete;
  ChildGuard& operator=(const ChildGuard&) = delete;
  ~ChildGuard() {
    if (pid_ <= 0) return;
    ::kill(-pid_, SIGKILL);
    ::kill(pid_, SIGKILL);
    int st = 0;
    while (::waitpid(pid_, &st, 0) < 0 && errno == EINTR) {
    }
  }
  void release() { pid_ = -1; }

 private:
  pid_t pid_;
};

class SpawnSetup {
 public:
  SpawnSetup() {
    ::posix_spawn_file_actions_init(&actions);
    ::posix_spawnattr_init(&attr);
  }
  ~SpawnSetup() {
    ::posix_spawn_file_actions_destroy(&actions);
    ::posix_spawnattr_destroy(&attr);
  }
  SpawnSetup(const SpawnSetup&) = delete;
  SpawnSetup& operator=(const SpawnSetup&) = delete;
  posix_spawn_file_actions_t actions;
  posix_spawnattr_t attr;
};

// Reads what is there without blocking. Returns false at end of file or on a read error (the
// stream is then finished for us).
bool drain(int fd, std::string& sink, std::size_t limit) {
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n > 0) {
      std::size_t room = sink.size() < limit ? limit - sink.size() : 0;
      sink.append(buf, std::min(room, static_cast<std::size_t>(n)));
      continue;
    }
    if (n == 0) return false;
    if (errno == EINTR) continue;
    return errno == EAGAIN || errno == EWOULDBLOCK;
  }
}

ExitStatus decode_status(int st) {
  ExitStatus s;
  if (WIFEXITED(st)) {
    s.exited = true;
    s.code = WEXITSTATUS(st);
  } else if (WIFSIGNALED(st)) {
    s.exited = false;
    s.code = WTERMSIG(st);
  }
  return s;
}

}  // namespace

std::string exit_status_text(const ExitStatus& s) {
  if (!s.exited) {
    const char* abbrev = ::sigabbrev_np(s.code);
    return abbrev ? fmt::format("signal: {} (SIG{})", s.code, abbrev) : fmt::format("signal: {}", s.code);
  }
  if (static_cast<unsigned>(s.code) & 0x80000000u)
    return fmt::format("exit code: {:#x}", static_cast<unsigned>(s.code));
  return fmt::format("exit code: {}", s.code);
}

ProcessResult run_process(const std::vector<std::string>& argv, const ProcessOptions& options) {
  if (argv.empty()) throw ProcessStartError(os_error_text(EINVAL));
  const auto start = std::chrono::steady_clock::now();

  int out_pipe[2];
  int err_pipe[2];
  if (::pipe2(out_pipe, O_CLOEXEC) != 0) throw ProcessStartError(os_error_text(errno));
  File out_r = adopt_descriptor(out_pipe[0]);
  File out_w = adopt_descriptor(out_pipe[1]);
  if (::pipe2(err_pipe, O_CLOEXEC) != 0) throw ProcessStartError(os_error_text(errno));
  File err_r = adopt_descriptor(err_pipe[0]);
  File err_w = adopt_descriptor(err_pipe[1]);

  SpawnSetup setup;
  int rc = ::posix_spawn_file_actions_addopen(&setup.actions, STDIN_FILENO, "/dev/null", O_RDONLY, 0);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, out_w.descriptor(), STDOUT_FILENO);
  if (rc == 0) rc = ::posix_spawn_file_actions_adddup2(&setup.actions, err_w.descriptor(), STDERR_FILENO);
  // Descriptors that someone opened without close-on-exec must not leak into the child.
  if (rc == 0) rc = ::posix_spawn_file_actions_addclosefrom_np(&setup.actions, 3);
  if (rc == 0 && !options.working_dir.empty()) {
    rc = ::posix_spawn_file_actions_addchdir_np(&setup.actions, options.working_dir.c_str());
  }
  // A group of its own, so a time limit can end everything the child started; signals we ignore
  // (SIGPIPE and SIGXFSZ in both programs) are handed back their default in the child.
  sigset_t defaults;
  sigemptyset(&defaults);
  for (int sig : {SIGPIPE, SIGXFSZ, SIGINT, SIGQUIT, SIGTERM, SIGHUP, SIGCHLD, SIGUSR1, SIGUSR2})
    sigaddset(&defaults, sig);
  sigset_t no_mask;
  sigemptyset(&no_mask);
  if (rc == 0) rc = ::posix_spawnattr_setpgroup(&setup.attr, 0);
  if (rc == 0) rc = ::posix_spawnattr_setsigdefault(&setup.attr, &defaults);
  if (rc == 0) rc = ::posix_spawnattr_setsigmask(&setup.attr, &no_mask);
  if (rc == 0) {
    rc =
        ::posix_spawnattr_setflags(&setup.attr, POSIX_SPAWN_SETPGROUP | POSIX_SPAWN_SETSIGDEF | POSIX_SPAWN_SETSIGMASK);
  }
  if (rc != 0) throw ProcessStartError(os_error_text(rc));

  std::vector<char*> cargv;
  cargv.reserve(argv.size() + 1);
  for (const auto& a : argv) cargv.push_back(const_cast<char*>(a.c_str()));
  cargv.push_back(nullptr);

  pid_t pid = -1;
  rc = ::posix_spawn(&pid, argv[0].c_str(), &setup.actions, &setup.attr, cargv.data(), environ);
  if (rc != 0) throw ProcessStartError(os_error_text(rc));
  ChildGuard guard(pid);
  out_w.close();
  err_w.close();

  for (int fd : {out_r.descriptor(), err_r.descriptor()}) {
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl | O_NONBLOCK);
  }

  ProcessResult result;
  bool out_open = true;
  bool err_open = true;
  for (;;) {
    // Look whether it has ended without reaping it yet: until it is reaped its id (and so its
    // group id) cannot be reused, which keeps the group kill below aimed at our own children.
    siginfo_t info;
    std::memset(&info, 0, sizeof info);
    if (::waitid(P_PID, static_cast<id_t>(pid), &info, WEXITED | WNOHANG | WNOWAIT) != 0) {
      if (errno == EINTR) continue;
      throw Error(os_error_text(errno));
    }
    if (info.si_pid == pid) break;

    int wait_ms = 20;
    if (options.time_limit) {
      auto elapsed = std::chrono::steady_clock::now() - start;
      if (elapsed > *options.time_limit) {
        result.timed_out = true;
        break;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*options.time_limit - elapsed).count() + 1;
      if (left < wait_ms) wait_ms = static_cast<int>(left);
    }
    pollfd fds[2];
    nfds_t n = 0;
    if (out_open) fds[n++] = {out_r.descriptor(), POLLIN, 0};
    if (err_open) fds[n++] = {err_r.descriptor(), POLLIN, 0};
    int pr = ::poll(fds, n, wait_ms);
    if (pr < 0 && errno != EINTR) throw Error(os_error_text(errno));
    if (out_open) out_open = drain(out_r.descriptor(), result.out, options.capture_limit);
    if (err_open) err_open = drain(err_r.descriptor(), result.err, options.capture_limit);
  }

  // What the child wrote before it ended is still in the pipes; anything a left-over member of
  // its group would write later is not waited for.
  if (!result.timed_out) {
    if (out_open) drain(out_r.descriptor(), result.out, options.capture_limit);
    if (err_open) drain(err_r.descriptor(), result.err, options.capture_limit);
  }
  ::kill(-pid, SIGKILL);
  int st = 0;
  for (;;) {
    pid_t w = ::waitpid(pid, &st, 0);
    if (w == pid) break;
    if (w < 0 && errno == EINTR) continue;
    int e = errno;
    guard.release();
    throw Error(os_error_text(e));
  }
  guard.release();
  result.status = decode_status(st);
  return result;
}

bool is_executable_file(const std::filesystem::path& p) noexcept {
  struct stat st {};
  if (::stat(p.c_str(), &st) != 0 || !S_ISREG(st.st_mode)) return false;
  return ::access(p.c_str(), X_OK) == 0;
}

std::vector<std::filesystem::path> absolute_path_entries() {
  std::vector<std::filesystem::path> out;
  const char* path = std::getenv("PATH");
  if (path == nullptr || !is_valid_utf8(path)) return out;
  std::string_view rest(path);
  for (;;) {
    auto colon = rest.find(':');
    std::string_view entry = rest.substr(0, colon);
    if (!entry.empty() && entry.front() == '/') out.emplace_back(std::string(entry));
    if (colon == std::string_view::npos) break;
    rest.remove_prefix(colon + 1);
  }
  return out;
}

}  // namespace tessaverdin::platform
