// The plug-in layers behind the bridge's permission check: which layer answers which granted
// plug-in command ("plugin:fs|read_file"), where it runs, and what every layer may reach.
//
// The router is called on the window's thread. Commands that touch the toolkit (dialogs, window
// queries, shortcuts) run there and return at once (a dialog answers later, when it closes);
// commands that touch files or start programs run on the router's own worker thread, one at a
// time in arrival order, so that no call stops the window from painting.
#pragma once

#include <condition_variable>
#include <deque>
#include <functional>
#include <map>
#include <memory>
#include <mutex>
#include <string>
#include <string_view>
#include <thread>
#include <vector>

#include "app/shell/plugins/plugin_call.hpp"
#include "common/event_sink.hpp"
#include "context/app_context.hpp"
#include "platform/gui/dialogs.hpp"
#include "platform/gui/global_shortcuts.hpp"
#include "platform/gui/window_queries.hpp"
#include "platform/shell_launcher.hpp"

namespace tessaverdin::app::plugins {

// What the layers reach. Everything must outlive the router.
struct PluginServices {
  const context::AppContext* ctx = nullptr;
  EventSink* events = nullptr;
  platform::gui::DialogHost* dialogs = nullptr;
  platform::gui::WindowHost* windows = nullptr;
  platform::gui::ShortcutGrabber* shortcuts = nullptr;
  platform::ShellLauncher* launcher = nullptr;
  // The deep links of the program's scheme given to this launch.
  std::vector<std::string> launch_links;
  // Ends the process with the status, the way closing the window does; does not return.
  std::function<void(int)> exit_process;
  // Replaces the process with a new start of the same program and arguments; returns only by
  // throwing Error.
  std::function<void()> restart_process;
};

// Answers a call once: ok with the compact JSON of the result, or a rejection text.
using PluginReply = std::function<void(bool ok, std::string text)>;

enum class RunOn {
  Caller,  // the window's thread; must not block
  Worker,  // the router's worker thread
};

struct PluginCommand {
  RunOn where = RunOn::Caller;
  // Either answers with its result (an Error it throws becomes the rejection text) ...
  std::function<OrderedJson(PluginCall&)> body;
  // ... or takes the reply and answers later itself (dialogs).
  std::function<void(PluginCall&, PluginReply)> deferred;
};

class PluginTable {
 public:
  void add(std::string key, PluginCommand command);
  const PluginCommand* find(std::string_view key) const;
  std::vector<std::string> keys() const;

 private:
  std::map<std::string, PluginCommand, std::less<>> commands_;
};

// Each layer's commands (one file each).
void add_app_commands(PluginTable& t, PluginServices& s);
void add_deep_link_commands(PluginTable& t, PluginServices& s);
void add_dialog_commands(PluginTable& t, PluginServices& s);
void add_event_commands(PluginTable& t, PluginServices& s);
void add_fs_commands(PluginTable& t, PluginServices& s);
void add_global_shortcut_commands(PluginTable& t, PluginServices& s);
void add_opener_commands(PluginTable& t, PluginServices& s);
void add_path_commands(PluginTable& t, PluginServices& s);
void add_process_commands(PluginTable& t, PluginServices& s);
void add_window_commands(PluginTable& t, PluginServices& s);

class PluginRouter {
 public:
  explicit PluginRouter(PluginServices services);
  ~PluginRouter();
  PluginRouter(const PluginRouter&) = delete;
  PluginRouter& operator=(const PluginRouter&) = delete;

  // Runs the granted call `key` with what the permission check handed over. False (and no
  // answer) when no layer of this build has the command.
  bool route(std::string_view key, Json args, context::PluginCallAccess access, std::string window_label,
             PluginReply reply);

  const PluginTable& table() const { return table_; }
  // Waits until the worker has run everything handed to it so far.
  void wait_idle();

 private:
  void worker_main();

  PluginServices services_;
  PluginTable table_;
  std::mutex lock_;
  std::condition_variable cv_;
  std::condition_variable idle_cv_;
  std::deque<std::function<void()>> queue_;
  bool running_task_ = false;
  bool stop_ = false;
  std::thread worker_;
};

// The event that tells the page a registered global shortcut was pressed: {"shortcut": text as
// registered}.
inline constexpr std::string_view kGlobalShortcutEvent = "global-shortcut://pressed";

}  // namespace tessaverdin::app::plugins
