/*
 * Routes granted plug-in calls to the command table that the constructor fills from every layer's
 * add function. route runs a Caller command at once on the calling thread. A Worker command is
 * queued for the single worker thread, which runs the queue in arrival order. Either way, run
 * builds the PluginCall and turns the result or any exception into exactly one reply, unless the
 * command is deferred. running_task_ and the queue, both guarded by lock_, let wait_idle and the
 * destructor know when the worker has finished.
 */
#include "app/shell/plugins/router.hpp"

#include <exception>

namespace tessaverdin::app::plugins {

namespace {

// run is noexcept, so an exception escaping `reply` would call std::terminate; it is dropped here
// instead.
void answer(const PluginReply& reply, bool ok, std::string text) noexcept {
  try {
    reply(ok, std::move(text));
  } catch (...) {
  }
}

// Runs one command with its decoded call; every failure becomes the rejection text.
void run(const PluginCommand& cmd, std::string_view key, const Json& args, const context::PluginCallAccess& access,
         const std::string& window_label, const PluginReply& reply) noexcept {
  try {
    // The command word is what follows the '|': "plugin:fs|read_file" gives "read_file"; without a
    // '|', find returns npos, npos + 1 wraps to 0, and the whole key is used.
    std::string_view word = key.substr(key.find('|') + 1);
    PluginCall call(word, args, access, window_label);
    // The PluginCall is local to this function, so a deferred command must read its arguments
    // before returning; it owns the reply and answers later itself.
    if (cmd.deferred) {
      cmd.deferred(call, reply);
      return;
    }
    OrderedJson result = cmd.body(call);
    answer(reply, true, to_compact(result));
  } catch (...) {
    // Decoding rejections, Errors from the body and any other exception all become a rejection
    // text.
    answer(reply, false, describe_exception(std::current_exception()));
  }
}

}  // namespace

// Adding an existing key replaces the earlier command.
void PluginTable::add(std::string key, PluginCommand command) { commands_[std::move(key)] = std::move(command); }

// The transparent comparator std::less<> lets a string_view be looked up without building a
// string.
const PluginCommand* PluginTable::find(std::string_view key) const {
  auto it = commands_.find(key);
  return it == commands_.end() ? nullptr : &it->second;
}

std::vector<std::string> PluginTable::keys() const {
  std::vector<std::string> out;
  for (const auto& [k, v] : commands_) out.push_back(k);
  return out;
}

PluginRouter::PluginRouter(PluginServices services) : services_(std::move(services)) {
  add_app_commands(table_, services_);
  add_deep_link_commands(table_, services_);
  add_dialog_commands(table_, services_);
  add_event_commands(table_, services_);
  add_fs_commands(table_, services_);
  add_global_shortcut_commands(table_, services_);
  add_opener_commands(table_, services_);
  add_path_commands(table_, services_);
  add_process_commands(table_, services_);
  add_window_commands(table_, services_);
  // The thread starts only after the table is complete, and the table is never changed afterwards;
  // so route can read it without the lock, and queued tasks can keep `cmd` pointers, which stay
  // valid because map nodes do not move.
  worker_ = std::thread([this] { worker_main(); });
}

PluginRouter::~PluginRouter() {
  {
    std::lock_guard<std::mutex> g(lock_);
    // stop_ is set under the lock so that the worker cannot check its predicate and then start
    // waiting after the notify has passed. The worker still runs everything already queued, so
    // every call is answered before join returns.
    stop_ = true;
  }
  cv_.notify_all();
  worker_.join();
}

bool PluginRouter::route(std::string_view key, Json args, context::PluginCallAccess access, std::string window_label,
                         PluginReply reply) {
  const PluginCommand* cmd = table_.find(key);
  if (cmd == nullptr) return false;
  if (cmd->where == RunOn::Caller) {
    run(*cmd, key, args, access, window_label, reply);
    return true;
  }
  {
    std::lock_guard<std::mutex> g(lock_);
    // The key is copied into a string because the caller's string_view need not outlive the task;
    // the other values are moved into the task.
    queue_.push_back([cmd, key = std::string(key), args = std::move(args), access = std::move(access),
                      window_label = std::move(window_label),
                      reply = std::move(reply)] { run(*cmd, key, args, access, window_label, reply); });
  }
  cv_.notify_one();
  return true;
}

void PluginRouter::wait_idle() {
  std::unique_lock<std::mutex> g(lock_);
  // The pop and running_task_ = true happen under the same lock, so there is no moment when the
  // queue is empty but a task is still about to run.
  idle_cv_.wait(g, [this] { return queue_.empty() && !running_task_; });
}

void PluginRouter::worker_main() {
  for (;;) {
    std::function<void()> task;
    {
      std::unique_lock<std::mutex> g(lock_);
      cv_.wait(g, [this] { return stop_ || !queue_.empty(); });
      if (queue_.empty()) return;  // stopping, and nothing left to run
      task = std::move(queue_.front());
      queue_.pop_front();
      running_task_ = true;
    }
    // Run outside the lock, so route can queue more calls while a slow task is running.
    task();
    {
      std::lock_guard<std::mutex> g(lock_);
      running_task_ = false;
    }
    idle_cv_.notify_all();
  }
}

}  // namespace tessaverdin::app::plugins
