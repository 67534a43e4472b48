/*
 * Test doubles for the desktop side. PrivateBus writes a bus configuration into a folder, starts
 * dbus-daemon on it, and keeps the daemon's pid and address. FakeFileManager connects to such a
 * bus from its own thread, which runs a GLib main loop, serves the FileManager1 calls there and
 * passes them to test threads through a mutex and condition variable. Its constructor blocks until
 * that thread reports ready or failed, and its destructor quits the loop and joins the thread.
 * install_fake_default_handler writes a shell-script handler and the XDG files that name it the
 * default, and wait_for_lines polls the log that script appends to.
 */
#include "connectors/fake_desktop.hpp"

#include <gio/gio.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>

#include <fstream>
#include <sstream>
#include <stdexcept>

#include "support/child_process.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::testing {

namespace fs = std::filesystem;

// The session-type bus listens only on a socket inside `dir`, authenticates with EXTERNAL, and
// lets any connection own any name and send anywhere.
PrivateBus::PrivateBus(const fs::path& dir) {
  fs::path socket = dir / "bus.sock";
  fs::path config = dir / "bus.conf";
  write_text(config,
             "<!DOCTYPE busconfig PUBLIC \"-//freedesktop//DTD D-Bus Bus Configuration 1.0//EN\"\n"
             " \"http://www.freedesktop.org/standards/dbus/1.0/busconfig.dtd\">\n"
             "<busconfig>\n  <type>session</type>\n  <listen>unix:path=" +
                 socket.string() +
                 "</listen>\n"
                 "  <auth>EXTERNAL</auth>\n"
                 "  <policy context=\"default\">\n    <allow send_destination=\"*\" eavesdrop=\"true\"/>\n"
                 "    <allow eavesdrop=\"true\"/>\n    <allow own=\"*\"/>\n  </policy>\n</busconfig>\n");
  // --fork returns once the daemon is up. The daemon prints its pid on stdout and its address on
  // stderr; stol below stops at the newline after the pid.
  auto r = run_child(
      {"/usr/bin/dbus-daemon", "--config-file=" + config.string(), "--fork", "--print-pid=1", "--print-address=2"});
  if (r.exit_code != 0) throw std::runtime_error("dbus-daemon failed: " + r.err);
  pid_ = static_cast<pid_t>(std::stol(r.out));
  address_ = r.err.substr(0, r.err.find('\n'));
}

// The daemon is stopped by its pid with SIGTERM; nothing waits for it to exit.
PrivateBus::~PrivateBus() {
  if (pid_ > 0) ::kill(pid_, SIGTERM);
}

namespace {

// Both methods take the URI list and a startup id and return nothing, which matches the `(as&s)`
// unpacking and the empty reply in on_method_call.
const char kIntrospection[] =
    "<node><interface name='org.freedesktop.FileManager1'>"
    "<method name='ShowItems'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "<method name='ShowFolders'><arg type='as' name='uris' direction='in'/>"
    "<arg type='s' name='startup_id' direction='in'/></method>"
    "</interface></node>";

void on_method_call(GDBusConnection*, const gchar*, const gchar*, const gchar*, const gchar* method, GVariant* params,
                    GDBusMethodInvocation* invocation, gpointer user) {
  FileManagerCall call;
  call.method = method;
  GVariantIter* it = nullptr;
  const gchar* startup = nullptr;
  // `&s` borrows strings from `params` without copying, so they are copied into `call` before the
  // handler returns. The iterator itself is allocated, so it is freed here.
  g_variant_get(params, "(as&s)", &it, &startup);
  const gchar* uri = nullptr;
  while (g_variant_iter_next(it, "&s", &uri)) call.uris.emplace_back(uri);
  g_variant_iter_free(it);
  call.startup_id = startup;
  static_cast<FakeFileManager*>(user)->record(std::move(call));
  g_dbus_method_invocation_return_value(invocation, nullptr);
}

}  // namespace

// A failed thread has already cleaned up. It is joined before throwing because a throwing
// constructor runs no destructor, and a std::thread still joinable when destroyed terminates the
// program.
FakeFileManager::FakeFileManager(const std::string& bus_address) {
  thread_ = std::thread([this, bus_address] { run(bus_address); });
  std::unique_lock<std::mutex> g(mu_);
  cv_.wait(g, [&] { return ready_; });
  if (!failure_.empty()) {
    g.unlock();
    thread_.join();
    throw std::runtime_error(failure_);
  }
}

void FakeFileManager::run(std::string address) {
  GMainContext* ctx = g_main_context_new();
  // Pushing a new context as this thread's default makes the connection dispatch method calls on
  // this loop, away from the test threads.
  g_main_context_push_thread_default(ctx);
  GMainLoop* loop = g_main_loop_new(ctx, FALSE);
  GError* err = nullptr;
  GDBusConnection* bus = g_dbus_connection_new_for_address_sync(
      address.c_str(),
      static_cast<GDBusConnectionFlags>(G_DBUS_CONNECTION_FLAGS_AUTHENTICATION_CLIENT |
                                        G_DBUS_CONNECTION_FLAGS_MESSAGE_BUS_CONNECTION),
      nullptr, nullptr, &err);
  guint reg = 0;
  if (bus != nullptr) {
    g_dbus_connection_set_exit_on_close(bus, FALSE);
    GDBusNodeInfo* node = g_dbus_node_info_new_for_xml(kIntrospection, nullptr);
    static const GDBusInterfaceVTable vtable = {on_method_call, nullptr, nullptr, {}};
    reg = g_dbus_connection_register_object(bus, "/org/freedesktop/FileManager1", node->interfaces[0], &vtable, this,
                                            nullptr, &err);
    g_dbus_node_info_unref(node);
    if (reg != 0) {
      // Flag 4 asks not to be queued if the name is already owned; the call waits up to 5000 ms.
      GVariant* r =
          g_dbus_connection_call_sync(bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus",
                                      "RequestName", g_variant_new("(su)", "org.freedesktop.FileManager1", 4u),
                                      G_VARIANT_TYPE("(u)"), G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
      if (r != nullptr) g_variant_unref(r);
    }
  }
  {
    std::lock_guard<std::mutex> g(mu_);
    // loop_ and failure_ are set under the lock before ready_ turns true, so the constructor reads
    // them consistently.
    if (err != nullptr) failure_ = std::string("fake file manager: ") + err->message;
    loop_ = loop;
    ready_ = true;
  }
  cv_.notify_all();
  if (err == nullptr) g_main_loop_run(loop);
  if (err != nullptr) g_error_free(err);
  if (bus != nullptr) {
    if (reg != 0) g_dbus_connection_unregister_object(bus, reg);
    g_dbus_connection_close_sync(bus, nullptr, nullptr);
    g_object_unref(bus);
  }
  g_main_loop_unref(loop);
  g_main_context_pop_thread_default(ctx);
  g_main_context_unref(ctx);
}

FakeFileManager::~FakeFileManager() {
  if (thread_.joinable()) {
    g_main_loop_quit(static_cast<GMainLoop*>(loop_));
    thread_.join();
  }
}

// Called on the loop thread; waiters in wait_for are woken after the lock is released.
void FakeFileManager::record(FileManagerCall call) {
  {
    std::lock_guard<std::mutex> g(mu_);
    calls_.push_back(std::move(call));
  }
  cv_.notify_all();
}

std::vector<FileManagerCall> FakeFileManager::wait_for(std::size_t n, std::chrono::milliseconds timeout) {
  std::unique_lock<std::mutex> g(mu_);
  // After the timeout this returns whatever has arrived, possibly fewer than `n` calls, so callers
  // check the count.
  cv_.wait_for(g, timeout, [&] { return calls_.size() >= n; });
  return calls_;
}

FakeHandlerEnv install_fake_default_handler(const fs::path& root) {
  FakeHandlerEnv env;
  env.xdg_config_home = (root / "config").string();
  env.xdg_data_home = (root / "data").string();
  // Only our fixture tree: no system handler can be chosen over the fake one.
  env.xdg_data_dirs = (root / "system").string();
  env.log = root / "launched.log";
  fs::create_directories(root / "system");
  fs::path handler = root / "handler";
  // The script appends each argument on its own line; %u in Exec passes one address per launch.
  write_text(handler, "#!/bin/sh\nfor a in \"$@\"; do printf '%s\\n' \"$a\" >> '" + env.log.string() + "'; done\n");
  fs::permissions(handler, fs::perms::owner_all);
  write_text(root / "data" / "applications" / "tv-fake-handler.desktop",
             "[Desktop Entry]\nType=Application\nName=Fake handler\nExec=" + handler.string() +
                 " %u\nMimeType=x-scheme-handler/https;x-scheme-handler/http;inode/directory;\nNoDisplay=true\n");
  write_text(root / "config" / "mimeapps.list",
             "[Default Applications]\nx-scheme-handler/https=tv-fake-handler.desktop\n"
             "x-scheme-handler/http=tv-fake-handler.desktop\ninode/directory=tv-fake-handler.desktop\n");
  return env;
}

std::vector<std::string> wait_for_lines(const fs::path& path, std::size_t lines, std::chrono::milliseconds timeout) {
  auto deadline = std::chrono::steady_clock::now() + timeout;
  std::vector<std::string> out;
  for (;;) {
    out.clear();
    std::ifstream f(path);
    std::string line;
    while (std::getline(f, line)) out.push_back(line);
    // The whole file is reread on each pass, and a missing file reads as empty. At the deadline
    // the lines found so far are returned.
    if (out.size() >= lines || std::chrono::steady_clock::now() > deadline) return out;
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
}

}  // namespace tessaverdin::testing
