// CommandRunner: where invocations run. Long commands must not run on the window's thread (it
// would stop painting and hold back progress events), so the runner keeps one command thread that
// runs commands one at a time in arrival order; the few commands that only read atomics or the
// token map are answered on arrival; the asynchronous import and the long download and index
// build run on threads of their own, each guarded by its own slot.
//
// Both the window and the headless driver submit through this one class.
#pragma once

#include <condition_variable>
#include <deque>
#include <mutex>
#include <thread>

#include "app/commands/command.hpp"

namespace tessaverdin::app {

class CommandRunner {
 public:
  // The runner and its context must outlive every command (they live for the process).
  CommandRunner(const CommandTable& table, CommandContext ctx);
  CommandRunner(const CommandRunner&) = delete;
  CommandRunner& operator=(const CommandRunner&) = delete;

  // Thread-safe; `respond` is called exactly once, from whichever thread ran the command.
  void submit(Invocation inv, Responder respond);

  // Blocks until no submitted command is queued or running (background jobs that commands
  // started are waited for separately, see wait_background_idle()).
  void wait_idle();

 private:
  void command_thread_main();
  void finish_one();

  const CommandTable& table_;
  CommandContext ctx_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::pair<Invocation, Responder>> queue_;
  long pending_ = 0;
  std::thread worker_;
};

}  // namespace tessaverdin::app
