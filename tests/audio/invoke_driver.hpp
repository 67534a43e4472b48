// Talks to build/src/app/tessaverdin-invoke as a child process: one request line in, lines out
// until the answer with the same id arrives (events are collected on the way).
#pragma once

#include <fcntl.h>
#include <poll.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <optional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace tessaverdin::audio::testing {

class InvokeDriver {
 public:
  // `env`: extra variables (NAME=VALUE) on top of the test's own environment.
  explicit InvokeDriver(const std::vector<std::string>& env) {
    int in[2], out[2];
    if (::pipe2(in, O_CLOEXEC) != 0 || ::pipe2(out, O_CLOEXEC) != 0) throw std::runtime_error("pipe");
    pid_ = ::fork();
    if (pid_ < 0) throw std::runtime_error("fork");
    if (pid_ == 0) {
      ::dup2(in[0], 0);
      ::dup2(out[1], 1);
      for (const auto& e : env) ::putenv(const_cast<char*>(e.c_str()));
      const std::string exe = std::string(TV_BINARY_DIR) + "/src/app/tessaverdin-invoke";
      ::execl(exe.c_str(), exe.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ::close(in[0]);
    ::close(out[1]);
    to_ = in[1];
    from_ = out[0];
  }

  ~InvokeDriver() {
    if (pid_ > 0) {
      finish();
    }
  }

  // Sends one command and waits (up to `timeout`) for its answer: {"ok": ...} or {"err": ...}.
  Json call(const std::string& cmd, const Json& args = Json::object(),
            std::chrono::milliseconds timeout = std::chrono::seconds(60)) {
    const long id = ++next_id_;
    Json req = Json::object();
    req["id"] = id;
    req["cmd"] = cmd;
    req["args"] = args;
    std::string line = to_compact(req) + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) {
      throw std::runtime_error("write to driver failed");
    }
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (std::size_t i = 0; i < pending_.size(); ++i) {
        if (pending_[i].contains("id") && pending_[i]["id"] == id) {
          Json j = pending_[i];
          pending_.erase(pending_.begin() + static_cast<long>(i));
          return j;
        }
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0 || !read_line(left)) throw std::runtime_error("no answer to " + cmd);
    }
  }

  // Closes the driver's input and waits for it to exit; returns its exit status.
  int finish() {
    if (to_ >= 0) {
      ::close(to_);
      to_ = -1;
    }
    while (read_line(std::chrono::seconds(60))) {
    }
    int status = 0;
    ::waitpid(pid_, &status, 0);
    pid_ = -1;
    ::close(from_);
    return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
  }

  const std::vector<Json>& events() const { return events_; }

 private:
  bool read_line(std::chrono::milliseconds timeout) {
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        Json j = parse_json(std::string_view(buf_).substr(0, nl));
        buf_.erase(0, nl + 1);
        if (j.contains("event")) {
          events_.push_back(j);
        } else {
          pending_.push_back(j);
        }
        return true;
      }
      pollfd p{from_, POLLIN, 0};
      int r = ::poll(&p, 1, static_cast<int>(timeout.count()));
      if (r <= 0) return false;
      char chunk[4096];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  long next_id_ = 0;
  std::string buf_;
  std::vector<Json> pending_;
  std::vector<Json> events_;
};

}  // namespace tessaverdin::audio::testing
