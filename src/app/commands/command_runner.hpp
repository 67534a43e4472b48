// CommandRunner: where invocations run. Long commands must not run on the window's thread (it
// would stop painting and hold back progress events), so the runner keeps one command thread that
// runs commands one at a time in arrival order; the few commands that only read atomics or the
// token map are answered on arrival; the asynchronous import and the long download and index
// build run on threads of their own, each guarded by its own slot.
//
// During a lecture nothing the student presses may wait for other work, so the recorder commands
// and append_event run on a second thread, the live lane. A conversion, a copy of thousands of
// documents, an export or a backfill on the command thread never holds them up.
//
// What order means between the two threads. Every command is numbered as it arrives. A live
// command does not wait for work that arrived before it on the command thread: it takes effect as
// if it had arrived just before that work (an export or a read of the log already running may or
// may not hold a marker made meanwhile; each line is whole either way). Otherwise arrival order
// holds:
//  - A command that is not live (on the command thread, or on a thread of its own) starts only
//    once every live command that arrived before it has finished: a read of the log holds the
//    marker just made, an export the stop just logged, audio_info the file the stop just closed.
//  - A live command waits for no work on the command thread except a session change that arrived
//    before it (create_session, open_session, delete_session), and only when its result can
//    depend on it: append_event writes into the current session, so it waits for every earlier
//    change of it (a marker sent after open_session lands in the session opened), and so does a
//    recorder command while no take runs.
//  - While a take runs, the recorder commands act on the take, which keeps its own session, so
//    Pause, Resume, Stop (and a Start, refused) do not wait even for a session change: they take
//    effect as if they had arrived just before it. This also lets them pass a marker that waits
//    for one. Only a pending delete_session, which may take away the current session, holds them.
//  - A session removal (delete_session) never runs alongside a live command. Once it is the
//    command thread's next, it waits for the live commands that arrived before it, and those that
//    arrived after it wait until it has ended.
// Both the window and the headless driver submit through this one class.
#pragma once

#include <condition_variable>
#include <cstdint>
#include <deque>
#include <mutex>
#include <optional>
#include <set>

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
  struct Item {
    std::uint64_t seq = 0;
    const CommandRow* row = nullptr;
    Invocation inv;
    Responder respond;
  };

  void command_thread_main();
  void live_lane_main();
  void finish_one();
  // Callers hold lock_.
  bool live_done_before(std::uint64_t seq) const;
  bool held(const Item& item) const;
  void wait_live_before(std::uint64_t seq);

  const CommandTable& table_;
  CommandContext ctx_;
  std::mutex lock_;
  std::condition_variable cv_;       // the command thread's queue
  std::condition_variable live_cv_;  // the live lane's queue, and what may hold its commands
  std::condition_variable done_cv_;  // a live command finished
  std::condition_variable idle_cv_;
  std::deque<Item> queue_;
  std::deque<Item> live_queue_;
  std::set<std::uint64_t> live_unfinished_;     // live commands queued or running
  std::set<std::uint64_t> changes_unfinished_;  // session changes queued or running
  std::set<std::uint64_t> removals_unfinished_;
  bool live_running_ = false;
  // The number of the session removal that runs or is about to: the lane starts no live command
  // that arrived after it until it has ended.
  std::optional<std::uint64_t> removal_;
  std::uint64_t next_seq_ = 0;
  long pending_ = 0;
};

}  // namespace tessaverdin::app
