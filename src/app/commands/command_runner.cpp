/*
 * Runs the runner's two permanent threads and its detached worker threads, all coordinated through
 * lock_ and four condition variables. submit numbers each queued command and records it in the
 * unfinished sets that later commands consult. It then hands the command to the command thread's
 * queue, the live lane's queue or a new worker. Each path answers through answer() and then calls
 * finish_one, so wait_idle sees the count reach zero. The command thread waits on done_cv_ for
 * earlier live commands, and the live lane waits on live_cv_ until held() releases a queued item.
 */
#include "app/commands/command_runner.hpp"

#include <memory>
#include <thread>

#include "app/commands/dispatch.hpp"
#include "audio/recorder.hpp"
#include "common/background.hpp"

namespace tessaverdin::app {

namespace {

// Only these two modes make the command thread clear the unfinished sets and wake the live lane
// after running.
bool changes_session(RunMode m) { return m == RunMode::SessionChange || m == RunMode::SessionRemoval; }
// std::set is ordered, so only its smallest element needs checking. For example, with {4, 9}, seq
// 5 gives true and seq 4 gives false.
bool any_before(const std::set<std::uint64_t>& s, std::uint64_t seq) { return !s.empty() && *s.begin() < seq; }

// Swallows any exception from the responder, so a failing reply cannot unwind a runner thread or
// skip the bookkeeping that follows.
void answer(const Responder& respond, const CommandResult& r) noexcept {
  try {
    respond(r);
  } catch (...) {
  }
}

}  // namespace

CommandRunner::CommandRunner(const CommandTable& table, CommandContext ctx) : table_(table), ctx_(ctx) {
  // Both threads live as long as the process; they are never joined.
  std::thread([this] { command_thread_main(); }).detach();
  std::thread([this] { live_lane_main(); }).detach();
}

// Called once per queued item after its answer, and the last one wakes wait_idle. OnArrival and
// unknown commands never raise pending_, so they never reach this.
void CommandRunner::finish_one() {
  std::lock_guard<std::mutex> g(lock_);
  if (--pending_ == 0) idle_cv_.notify_all();
}

bool CommandRunner::live_done_before(std::uint64_t seq) const { return !any_before(live_unfinished_, seq); }

// The checks run in order. An item numbered after removal_ is held. With no earlier change
// unfinished, the item runs. A LiveSession item, or any item with an earlier removal pending, is
// held. Otherwise a LiveTake item runs only while a take records with a current session. Example:
// with changes_unfinished_ = {7}, a stop numbered 9 runs at once during a take and waits when no
// take runs.
bool CommandRunner::held(const Item& item) const {
  if (removal_ && item.seq > *removal_) return true;
  if (!any_before(changes_unfinished_, item.seq)) return false;
  if (item.row->mode == RunMode::LiveSession || any_before(removals_unfinished_, item.seq)) return true;
  // A take runs and a session is current: the take's commands answer the same whichever session
  // an earlier create or open makes current.
  return !(audio::recording_state(ctx_.state.recorder).is_recording &&
           store::current_session_snapshot(ctx_.state.session).has_value());
}

void CommandRunner::wait_live_before(std::uint64_t seq) {
  std::unique_lock<std::mutex> g(lock_);
  done_cv_.wait(g, [&] { return live_done_before(seq); });
}

void CommandRunner::submit(Invocation inv, Responder respond) {
  const CommandRow* row = table_.find(inv.cmd);
  if (row == nullptr) {
    answer(respond, {false, unknown_command_text(inv.cmd)});
    return;
  }
  // Answered on the caller's thread without a number, so it waits for nothing and nothing waits
  // for it.
  if (row->mode == RunMode::OnArrival) {
    answer(respond, run_row(*row, inv, ctx_));
    return;
  }
  std::unique_lock<std::mutex> g(lock_);
  // Numbers are taken under lock_, so arrival order is the order in which submit calls reach this
  // point.
  Item item{next_seq_++, row, std::move(inv), std::move(respond)};
  ++pending_;
  switch (row->mode) {
    case RunMode::OnArrival: break;  // answered above
    case RunMode::LiveTake:
    case RunMode::LiveSession:
      live_unfinished_.insert(item.seq);
      live_queue_.push_back(std::move(item));
      live_cv_.notify_all();
      return;
    // Through the fallthroughs, a removal goes into both sets and the queue, and a change goes
    // into one set and the queue.
    case RunMode::SessionRemoval: removals_unfinished_.insert(item.seq); [[fallthrough]];
    case RunMode::SessionChange: changes_unfinished_.insert(item.seq); [[fallthrough]];
    case RunMode::Serial:
      queue_.push_back(std::move(item));
      cv_.notify_one();
      return;
    case RunMode::OwnThread:
    case RunMode::Async: {
      // The item is held through a shared_ptr, so the catch block can still answer with it if
      // starting the thread throws.
      g.unlock();
      auto shared = std::make_shared<Item>(std::move(item));
      try {
        std::thread([this, shared]() {
          BackgroundScope scope;
          wait_live_before(shared->seq);
          answer(shared->respond, run_row(*shared->row, shared->inv, ctx_));
          finish_one();
        }).detach();
      } catch (...) {
        answer(shared->respond, {false, "could not start a worker thread"});
        finish_one();
      }
      return;
    }
  }
}

void CommandRunner::command_thread_main() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> g(lock_);
      cv_.wait(g, [this] { return !queue_.empty(); });
      item = std::move(queue_.front());
      queue_.pop_front();
      const bool removal = item.row->mode == RunMode::SessionRemoval;
      // From here the lane starts only what arrived before the removal; a later arrival that has
      // already overtaken it ends first.
      if (removal) removal_ = item.seq;
      // A removal also waits until the lane is idle, because a live command that arrived after it
      // may already be running. removal_ was set first, so the lane starts no more of them.
      done_cv_.wait(g, [&] { return live_done_before(item.seq) && (!removal || !live_running_); });
    }
    answer(item.respond, run_row(*item.row, item.inv, ctx_));
    // Clearing the sets and removal_ and then waking the lane lets it recheck every held item.
    if (changes_session(item.row->mode)) {
      std::lock_guard<std::mutex> g(lock_);
      changes_unfinished_.erase(item.seq);
      removals_unfinished_.erase(item.seq);
      removal_.reset();
      live_cv_.notify_all();
    }
    finish_one();
  }
}

void CommandRunner::live_lane_main() {
  for (;;) {
    Item item;
    {
      std::unique_lock<std::mutex> g(lock_);
      auto next = live_queue_.end();
      // The first that nothing holds: a marker waiting for a session change does not hold up a
      // Stop behind it (see the header).
      live_cv_.wait(g, [&] {
        // Scans from the front on each wake-up, so a later item can start while an earlier one
        // stays held.
        for (next = live_queue_.begin(); next != live_queue_.end() && held(*next);) ++next;
        return next != live_queue_.end();
      });
      item = std::move(*next);
      live_queue_.erase(next);
      // Tells a waiting removal that the lane is busy; it is cleared and done_cv_ is signalled
      // after the answer.
      live_running_ = true;
    }
    answer(item.respond, run_row(*item.row, item.inv, ctx_));
    {
      std::lock_guard<std::mutex> g(lock_);
      live_running_ = false;
      live_unfinished_.erase(item.seq);
      done_cv_.notify_all();
    }
    finish_one();
  }
}

void CommandRunner::wait_idle() {
  std::unique_lock<std::mutex> g(lock_);
  idle_cv_.wait(g, [this] { return pending_ == 0; });
}

}  // namespace tessaverdin::app
