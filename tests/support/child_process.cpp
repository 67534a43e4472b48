/*
 * Starts child processes over pipes and gathers their results for tests. `start` builds the
 * environment and argument arrays before forking, wires pipes onto descriptors 0, 1 and optionally
 * 2 in the child, and returns the parent's ends. `spawn_child` hands those ends to the caller,
 * while `run_child` drives them through a poll loop until both output streams close or the timeout
 * fires, then reaps the child with `wait_child`. `in_forked_child` runs a function in a forked
 * copy and reads its string result back over a pipe.
 */
#include "support/child_process.hpp"

#include <fcntl.h>
#include <grp.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <stdexcept>

#include <fmt/format.h>

extern char** environ;

namespace tessaverdin::testing {

namespace {

// Merges the inherited environment (skipped with clean_env) with the overrides. The std::map keeps
// one value per name and yields the entries sorted by name. A nullopt override erases the name, so
// with clean_env it has nothing to remove.
std::vector<std::string> child_environment(const ChildOptions& o) {
  std::map<std::string, std::string> vars;
  if (!o.clean_env) {
    for (char** e = environ; *e != nullptr; ++e) {
      std::string kv = *e;
      auto eq = kv.find('=');
      // The split is at the first '=', so "A=b=c" gives name A and value "b=c". Entries with no
      // '=' are dropped.
      if (eq != std::string::npos) vars[kv.substr(0, eq)] = kv.substr(eq + 1);
    }
  }
  for (const auto& [k, v] : o.env) {
    if (v) {
      vars[k] = *v;
    } else {
      vars.erase(k);
    }
  }
  std::vector<std::string> out;
  for (const auto& [k, v] : vars) out.push_back(k + "=" + v);
  return out;
}

struct Started {
  pid_t pid;
  int in, out, err;  // our ends; err is -1 when standard error is not captured
};

// Everything the child needs is prepared before fork, so the child only calls
// async-signal-safe functions.
Started start(const std::vector<std::string>& argv, const ChildOptions& o, bool capture_err) {
  // The strings stay alive in `env` and `args` while `envp` and `argp` point into them. Both
  // pointer arrays end with nullptr, as execve requires.
  std::vector<std::string> env = child_environment(o);
  std::vector<char*> envp;
  for (auto& e : env) envp.push_back(e.data());
  envp.push_back(nullptr);
  std::vector<std::string> args = argv;
  std::vector<char*> argp;
  for (auto& a : args) argp.push_back(a.data());
  argp.push_back(nullptr);
  const std::string dir = o.working_dir.string();
  const std::string err_file = o.stderr_file.string();

  // err stays {-1, -1} when standard error is not captured, so the returned err end is -1.
  int in[2], out[2], err[2] = {-1, -1};
  // Every pipe end is close-on-exec. dup2 onto 0, 1 and 2 gives copies without that flag, so only
  // the standard descriptors reach the executed program.
  if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0 || (capture_err && ::pipe2(err, O_CLOEXEC) != 0)) {
    throw std::runtime_error(std::string("pipe: ") + std::strerror(errno));
  }
  pid_t pid = ::fork();
  if (pid < 0) throw std::runtime_error(std::string("fork: ") + std::strerror(errno));
  if (pid == 0) {
    ::dup2(in[0], 0);
    ::dup2(out[1], 1);
    if (capture_err) {
      ::dup2(err[1], 2);
    } else if (!err_file.empty()) {
      // If the file cannot be opened, standard error stays the parent's.
      int fd = ::open(err_file.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd >= 0) ::dup2(fd, 2);
    }
    // A failed chdir exits with 127, like a failed execve. A failed change of user exits with 126.
    if (!dir.empty() && ::chdir(dir.c_str()) != 0) _exit(127);
    // setgroups and setgid must come before setuid, because once the user is dropped the group
    // calls would be refused. The group id is set to the same number as the user id.
    if (o.uid) {
      // Root's supplementary groups go too, so the child has only that user's rights.
      if (::setgroups(0, nullptr) != 0 || ::setgid(*o.uid) != 0 || ::setuid(*o.uid) != 0) _exit(126);
    }
    ::execve(argp[0], argp.data(), envp.data());
    // execve returns only when it failed.
    _exit(127);
  }
  ::close(in[0]);
  ::close(out[1]);
  // The parent drops its copies of the child's ends, so its reads see end-of-file once the child
  // and its descendants close theirs.
  if (capture_err) ::close(err[1]);
  return {pid, in[1], out[0], err[0]};
}

}  // namespace

// Retries waitpid when a signal interrupts it. A child killed by SIGKILL (9) yields 137.
int wait_child(pid_t pid) {
  int status = 0;
  while (::waitpid(pid, &status, 0) < 0 && errno == EINTR) {
  }
  return WIFEXITED(status) ? WEXITSTATUS(status) : 128 + WTERMSIG(status);
}

SpawnedChild spawn_child(const std::vector<std::string>& argv, const ChildOptions& options) {
  Started s = start(argv, options, false);
  return {s.pid, s.in, s.out};
}

ChildResult run_child(const std::vector<std::string>& argv, const ChildOptions& o) {
  // Captures standard error, so s.err is a real pipe end here.
  Started s = start(argv, o, true);
  // A test runner that ignores nothing would die here when the child quits before its input.
  struct sigaction ign {
  }, old{};
  ign.sa_handler = SIG_IGN;
  ::sigaction(SIGPIPE, &ign, &old);

  ChildResult r;
  const std::string& input = o.input;
  std::size_t written = 0;
  int in_fd = s.in;
  // Empty input closes standard input at once, so the child reads end-of-file straight away.
  if (input.empty()) {
    ::close(in_fd);
    in_fd = -1;
  } else {
    ::fcntl(in_fd, F_SETFL, O_NONBLOCK);
  }
  int out_fd = s.out, err_fd = s.err;
  // The child then writes to a pipe with no reader.
  if (o.close_output) {
    ::close(out_fd);
    out_fd = -1;
  }
  const auto deadline = std::chrono::steady_clock::now() + o.timeout;
  while (out_fd >= 0 || err_fd >= 0) {
    // On timeout the child is killed and the loop left. wait_child then reports 128 + 9 = 137.
    if (std::chrono::steady_clock::now() > deadline) {
      ::kill(s.pid, SIGKILL);
      break;
    }
    pollfd fds[3];
    int n = 0;
    if (in_fd >= 0) fds[n++] = {in_fd, POLLOUT, 0};
    if (out_fd >= 0) fds[n++] = {out_fd, POLLIN, 0};
    if (err_fd >= 0) fds[n++] = {err_fd, POLLIN, 0};
    // The 200 ms poll timeout makes the deadline be rechecked even while the child is silent.
    int rc = ::poll(fds, static_cast<nfds_t>(n), 200);
    if (rc < 0 && errno != EINTR) break;
    if (rc <= 0) continue;
    for (int i = 0; i < n; ++i) {
      if (fds[i].revents == 0) continue;
      if (fds[i].fd == in_fd) {
        ssize_t w = ::write(in_fd, input.data() + written, input.size() - written);
        if (w > 0) written += static_cast<std::size_t>(w);
        // A hard write error, such as EPIPE once SIGPIPE is ignored, counts all input as written,
        // so the pipe is closed and no longer polled.
        if (w < 0 && errno != EAGAIN && errno != EINTR) written = input.size();
        if (written == input.size()) {
          ::close(in_fd);
          in_fd = -1;
        }
      } else {
        char buf[65536];
        ssize_t got = ::read(fds[i].fd, buf, sizeof buf);
        // Hangup and error events also land here: read then returns 0 or fails, and that stream is
        // closed.
        if (got > 0) {
          (fds[i].fd == out_fd ? r.out : r.err).append(buf, static_cast<std::size_t>(got));
        } else if (got == 0 || (errno != EINTR && errno != EAGAIN)) {
          ::close(fds[i].fd);
          (fds[i].fd == out_fd ? out_fd : err_fd) = -1;
        }
      }
    }
  }
  // Standard input can still be open here when the child quit early or the timeout fired.
  for (int fd : {in_fd, out_fd, err_fd}) {
    if (fd >= 0) ::close(fd);
  }
  ::sigaction(SIGPIPE, &old, nullptr);
  r.exit_code = wait_child(s.pid);
  return r;
}

// The parent reads until end-of-file, which comes when the child's _exit closes its write end.
// _exit skips the copied process's exit handlers and destructors.
std::string in_forked_child(const std::function<std::string()>& body) {
  int fds[2];
  if (::pipe(fds) != 0) return "(no pipe)";
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    std::string out;
    try {
      out = body();
    } catch (...) {
      out = "(exception)";
    }
    (void)!::write(fds[1], out.data(), out.size());
    _exit(0);
  }
  ::close(fds[1]);
  std::string out;
  char buf[4096];
  for (ssize_t n; (n = ::read(fds[0], buf, sizeof buf)) > 0;) out.append(buf, static_cast<std::size_t>(n));
  ::close(fds[0]);
  int status = 0;
  ::waitpid(pid, &status, 0);
  if (!WIFEXITED(status)) out += fmt::format(" (child ended by signal {})", WTERMSIG(status));
  return out;
}

// Cuts at each '\n' with no empty piece after a final newline: "a\n\nb\n" gives {"a", "", "b"},
// and "" gives {}.
std::vector<std::string> split_lines(const std::string& text) {
  std::vector<std::string> lines;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    if (nl == std::string::npos) nl = text.size();
    lines.push_back(text.substr(start, nl - start));
    start = nl + 1;
  }
  return lines;
}

}  // namespace tessaverdin::testing
