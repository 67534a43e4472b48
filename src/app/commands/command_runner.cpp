#include "app/commands/command_runner.hpp"

#include "app/commands/dispatch.hpp"
#include "common/background.hpp"

namespace tessaverdin::app {

CommandRunner::CommandRunner(const CommandTable& table, CommandContext ctx) : table_(table), ctx_(ctx) {
  worker_ = std::thread([this] { command_thread_main(); });
  // The command thread lives as long as the process; it is never joined.
  worker_.detach();
}

void CommandRunner::finish_one() {
  std::lock_guard<std::mutex> g(lock_);
  if (--pending_ == 0) idle_cv_.notify_all();
}

static void answer(const Responder& respond, const CommandResult& r) noexcept {
  try {
    respond(r);
  } catch (...) {
  }
}

void CommandRunner::submit(Invocation inv, Responder respond) {
  const CommandRow* row = table_.find(inv.cmd);
  if (row == nullptr) {
    answer(respond, {false, unknown_command_text(inv.cmd)});
    return;
  }
  switch (row->mode) {
    case RunMode::OnArrival: answer(respond, run_row(*row, inv, ctx_)); return;
    case RunMode::OwnThread:
    case RunMode::Async: {
      {
        std::lock_guard<std::mutex> g(lock_);
        ++pending_;
      }
      try {
        std::thread([this, row, inv = std::move(inv), respond = std::move(respond)]() {
          BackgroundScope scope;
          answer(respond, run_row(*row, inv, ctx_));
          finish_one();
        }).detach();
      } catch (...) {
        answer(respond, {false, "could not start a worker thread"});
        finish_one();
      }
      return;
    }
    case RunMode::Serial: {
      std::lock_guard<std::mutex> g(lock_);
      ++pending_;
      queue_.emplace_back(std::move(inv), std::move(respond));
      cv_.notify_one();
      return;
    }
  }
}

void CommandRunner::command_thread_main() {
  for (;;) {
    std::pair<Invocation, Responder> item;
    {
      std::unique_lock<std::mutex> g(lock_);
      cv_.wait(g, [this] { return !queue_.empty(); });
      item = std::move(queue_.front());
      queue_.pop_front();
    }
    const CommandRow* row = table_.find(item.first.cmd);
    answer(item.second,
           row ? run_row(*row, item.first, ctx_) : CommandResult{false, unknown_command_text(item.first.cmd)});
    finish_one();
  }
}

void CommandRunner::wait_idle() {
  std::unique_lock<std::mutex> g(lock_);
  idle_cv_.wait(g, [this] { return pending_ == 0; });
}

}  // namespace tessaverdin::app
