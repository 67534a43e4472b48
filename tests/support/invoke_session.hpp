// The headless driver (build/src/app/tessaverdin-invoke) as a child process that a test talks
// to like the front end: commands in, answers and events out, and events can be waited for and
// answered while the driver keeps running. Its standard error goes to a file, or stays the
// test's own when no file is given.
#pragma once

#include <poll.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <stdexcept>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "support/child_process.hpp"
#include "support/invoke_driver.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::testing {

class InvokeSession {
 public:
  // `env`: extra variables (NAME=VALUE) on top of the test's own environment.
  explicit InvokeSession(const std::vector<std::string>& env, std::filesystem::path stderr_file = {})
      : stderr_file_(std::move(stderr_file)) {
    ChildOptions o;
    for (const auto& e : env) {
      const auto eq = e.find('=');
      o.env[e.substr(0, eq)] = eq == std::string::npos ? std::string() : e.substr(eq + 1);
    }
    o.stderr_file = stderr_file_;
    SpawnedChild child = spawn_child({kInvokeDriver}, o);
    pid_ = child.pid;
    to_ = child.to;
    from_ = child.from;
  }
  ~InvokeSession() {
    if (pid_ > 0) finish();
  }

  // Sends a command without waiting; returns its id.
  long send(const std::string& cmd, const Json& args = Json::object()) {
    const long id = ++next_id_;
    std::string line = to_compact(invocation(id, cmd, args)) + "\n";
    if (::write(to_, line.data(), line.size()) != static_cast<ssize_t>(line.size())) throw std::runtime_error("write");
    return id;
  }
  // The answer to `id`: {"id", "ok"} or {"id", "err"}.
  Json answer(long id, std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (;;) {
      for (std::size_t i = 0; i < answers_.size(); ++i) {
        if (answers_[i]["id"] == id) {
          Json j = answers_[i];
          answers_.erase(answers_.begin() + static_cast<long>(i));
          return j;
        }
      }
      if (!pump(deadline)) throw std::runtime_error("no answer to request " + std::to_string(id));
    }
  }
  Json call(const std::string& cmd, const Json& args = Json::object()) { return answer(send(cmd, args)); }

  // Waits until an event satisfies `pred` (events seen earlier count); returns it.
  Json wait_event(const std::function<bool(const Json&)>& pred,
                  std::chrono::milliseconds timeout = std::chrono::seconds(120)) {
    const auto deadline = std::chrono::steady_clock::now() + timeout;
    for (std::size_t seen = 0;;) {
      for (; seen < events_.size(); ++seen) {
        if (pred(events_[seen])) return events_[seen];
      }
      if (!pump(deadline)) throw std::runtime_error("event did not arrive");
    }
  }
  static std::function<bool(const Json&)> named(const std::string& name, std::function<bool(const Json&)> p = {}) {
    return [name, p](const Json& e) { return e["event"] == name && (!p || p(e["payload"])); };
  }

  const std::vector<Json>& events() const { return events_; }
  pid_t pid() const { return pid_; }
  std::vector<Json> payloads(const std::string& name) const {
    std::vector<Json> out;
    for (const auto& e : events_) {
      if (e["event"] == name) out.push_back(e["payload"]);
    }
    return out;
  }

  // Closes the driver's input and waits for its exit (it waits for background work first).
  int finish() {
    if (to_ >= 0) {
      ::close(to_);
      to_ = -1;
    }
    const auto deadline = std::chrono::steady_clock::now() + std::chrono::seconds(120);
    while (pump(deadline)) {
    }
    const int code = wait_child(pid_);
    pid_ = -1;
    ::close(from_);
    return code;
  }
  std::string stderr_text() const { return read_text(stderr_file_); }

 private:
  bool pump(std::chrono::steady_clock::time_point deadline) {
    for (;;) {
      auto nl = buf_.find('\n');
      if (nl != std::string::npos) {
        Json j = parse_json(std::string_view(buf_).substr(0, nl));
        buf_.erase(0, nl + 1);
        (j.contains("event") ? events_ : answers_).push_back(j);
        return true;
      }
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(deadline - std::chrono::steady_clock::now());
      if (left.count() <= 0) return false;
      pollfd p{from_, POLLIN, 0};
      if (::poll(&p, 1, static_cast<int>(left.count())) <= 0) return false;
      char chunk[65536];
      ssize_t n = ::read(from_, chunk, sizeof chunk);
      if (n <= 0) return false;
      buf_.append(chunk, static_cast<std::size_t>(n));
    }
  }

  std::filesystem::path stderr_file_;
  pid_t pid_ = -1;
  int to_ = -1;
  int from_ = -1;
  long next_id_ = 0;
  std::string buf_;
  std::vector<Json> answers_;
  std::vector<Json> events_;
};

}  // namespace tessaverdin::testing
