// Test fixtures for the desktop side of the shell layer: a private D-Bus daemon (no service
// activation, so nothing real can be started through it), a fake file manager that owns
// org.freedesktop.FileManager1 on such a bus and records what it is asked to show, and a fake
// default handler (a .desktop file plus mimeapps.list under a fixture XDG tree) that records the
// addresses it is launched with.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <condition_variable>
#include <filesystem>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

namespace tessaverdin::testing {

class PrivateBus {
 public:
  explicit PrivateBus(const std::filesystem::path& dir);
  ~PrivateBus();
  PrivateBus(const PrivateBus&) = delete;
  PrivateBus& operator=(const PrivateBus&) = delete;
  const std::string& address() const { return address_; }

 private:
  std::string address_;
  pid_t pid_ = -1;
};

struct FileManagerCall {
  std::string method;             // "ShowItems" or "ShowFolders"
  std::vector<std::string> uris;  // as sent
  std::string startup_id;
};

class FakeFileManager {
 public:
  explicit FakeFileManager(const std::string& bus_address);
  ~FakeFileManager();
  FakeFileManager(const FakeFileManager&) = delete;
  FakeFileManager& operator=(const FakeFileManager&) = delete;

  // The calls received so far, after waiting up to `timeout` for at least `n` of them.
  std::vector<FileManagerCall> wait_for(std::size_t n, std::chrono::milliseconds timeout);

  void record(FileManagerCall call);

 private:
  void run(std::string address);

  std::mutex mu_;
  std::condition_variable cv_;
  std::vector<FileManagerCall> calls_;
  bool ready_ = false;
  std::string failure_;
  void* loop_ = nullptr;  // GMainLoop
  std::thread thread_;
};

// Writes a handler for https:, http: and folders into <root>/data/applications with
// <root>/config/mimeapps.list naming it the default, and returns the variables that point GIO at
// that tree. The handler appends each address it gets, one per line, to `log`.
struct FakeHandlerEnv {
  std::string xdg_config_home;
  std::string xdg_data_home;
  std::string xdg_data_dirs;
  std::filesystem::path log;
};
FakeHandlerEnv install_fake_default_handler(const std::filesystem::path& root);

// Waits up to `timeout` for `path` to hold at least `lines` lines; returns them.
std::vector<std::string> wait_for_lines(const std::filesystem::path& path, std::size_t lines,
                                        std::chrono::milliseconds timeout);

}  // namespace tessaverdin::testing
