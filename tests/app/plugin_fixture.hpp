// The plug-in layers as the bridge reaches them, with the toolkit replaced by recording fakes:
// every call goes through route_call, so it meets the real permission table and carries the
// real scopes. A fixture of its own home folder.
#pragma once

#include <chrono>
#include <future>
#include <mutex>
#include <optional>
#include <string>
#include <vector>

#include <gtest/gtest.h>

#include "app/commands/command_runner.hpp"
#include "app/shell/plugins/router.hpp"
#include "app/shell/shell_bridge.hpp"
#include "context/app_context.hpp"
#include "support/recording_sink.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::testing {

using namespace tessaverdin::app;

struct PluginAnswer {
  bool ok = false;
  std::string text;
  Json json() const { return ok ? parse_json(text) : Json(nullptr); }
};

// Shows nothing; keeps each request and its completion for the test to answer.
class FakeDialogs final : public platform::gui::DialogHost {
 public:
  struct Shown {
    std::string window;
    std::optional<platform::gui::FileDialogRequest> file;
    std::optional<platform::gui::MessageRequest> message;
    platform::gui::FileDialogDone file_done;
    std::function<void()> message_done;
  };
  void show_file_dialog(std::string_view window, const platform::gui::FileDialogRequest& r,
                        platform::gui::FileDialogDone done) override {
    if (window != "main") throw Error("window not found");
    shown.push_back({std::string(window), r, std::nullopt, std::move(done), {}});
  }
  void show_message(std::string_view window, const platform::gui::MessageRequest& r,
                    std::function<void()> done) override {
    if (window != "main") throw Error("window not found");
    shown.push_back({std::string(window), std::nullopt, r, {}, std::move(done)});
  }
  std::vector<Shown> shown;
};

// One window "main" whose snapshot the test sets.
class FakeWindows final : public platform::gui::WindowHost {
 public:
  std::vector<std::string> labels() override { return {"main"}; }
  std::optional<platform::gui::WindowSnapshot> snapshot(std::string_view label) override {
    if (label != "main") return std::nullopt;
    return window;
  }
  bool toggle_maximize(std::string_view label) override {
    if (label != "main") return false;
    window.maximized = !window.maximized;
    return true;
  }
  platform::gui::WindowSnapshot window;
};

// Grabs in a list; a combination in `taken` belongs to another program.
class FakeGrabber final : public platform::gui::ShortcutGrabber {
 public:
  void grab(const platform::gui::Accelerator& a) override {
    for (const auto& t : taken) {
      if (t == a) throw Error("the shortcut is already taken by another program");
    }
    grabbed.push_back(a);
  }
  void ungrab(const platform::gui::Accelerator& a) override { std::erase(grabbed, a); }
  void set_handler(std::function<void(const platform::gui::Accelerator&)> h) override { press = std::move(h); }
  std::vector<platform::gui::Accelerator> taken, grabbed;
  std::function<void(const platform::gui::Accelerator&)> press;
};

// Records what it is asked to open; fails with `failure` when set.
class FakeLauncher final : public platform::ShellLauncher {
 public:
  void show_folder(const std::filesystem::path& p) override { record("folder", p.string()); }
  void show_item(const std::filesystem::path& p) override { record("item", p.string()); }
  void open_url(std::string_view url) override { record("url", std::string(url)); }
  std::vector<std::pair<std::string, std::string>> opened() {
    std::lock_guard<std::mutex> g(lock_);
    return opened_;
  }
  std::optional<std::string> failure;

 private:
  void record(std::string what, std::string target) {
    if (failure) throw Error(*failure);
    std::lock_guard<std::mutex> g(lock_);
    opened_.emplace_back(std::move(what), std::move(target));
  }
  std::mutex lock_;
  std::vector<std::pair<std::string, std::string>> opened_;
};

class PluginTest : public ::testing::Test {
 protected:
  PluginTest() {
    services_.dialogs = &dialogs;
    services_.windows = &windows;
    services_.shortcuts = &grabber;
    services_.launcher = &launcher;
    services_.exit_process = [this](int status) { exit_status = status; };
    services_.restart_process = [this] {
      ++restarts;
      throw Error("restart: no such program");
    };
  }

  // The router is made on first use, so that a test can set up its fakes first.
  plugins::PluginRouter& router() {
    if (!router_) {
      services_.ctx = &ctx;
      services_.events = &events;
      router_.emplace(services_);
    }
    return *router_;
  }

  // Starts a call; the answer arrives when the layer replies (at once, or when a dialog closes).
  std::future<PluginAnswer> start(const std::string& cmd, Json args = Json::object(), std::string window = "main") {
    auto p = std::make_shared<std::promise<PluginAnswer>>();
    auto f = p->get_future();
    route_call(BridgeCall{cmd, std::move(args), window, window, true}, runner(), router(), ctx,
               [p](bool ok, std::string text) {
                 p->set_value({ok, std::move(text)});
               });
    return f;
  }

  PluginAnswer call(const std::string& cmd, Json args = Json::object(), std::string window = "main") {
    auto f = start(cmd, std::move(args), std::move(window));
    if (f.wait_for(std::chrono::seconds(30)) != std::future_status::ready) {
      ADD_FAILURE() << cmd << " gave no answer";
      return {};
    }
    return f.get();
  }

  // The text of a refused call (a test failure when it was not refused).
  std::string refusal(const std::string& cmd, Json args = Json::object()) {
    PluginAnswer a = call(cmd, std::move(args));
    EXPECT_FALSE(a.ok) << cmd << " answered " << a.text;
    return a.text;
  }

  static CommandRunner& runner() {
    // The runner's thread lives as long as the process, so it and its records are never destroyed.
    static auto* state = new AppState();
    static auto* sink = new NullEventSink();
    static auto* r = new CommandRunner(command_table(), CommandContext{*state, *sink});
    return *r;
  }

  TempDir home_dir;
  ScopedHome home{home_dir.path()};
  std::filesystem::path root = home_dir.path() / "Tessaverdin";
  context::AppContext ctx = context::generated_context(empty_assets());
  RecordingSink events;
  FakeDialogs dialogs;
  FakeWindows windows;
  FakeGrabber grabber;
  FakeLauncher launcher;
  std::optional<int> exit_status;
  int restarts = 0;

  plugins::PluginServices& services() { return services_; }

 private:
  static const context::AssetTable& empty_assets() {
    static const context::AssetEntry entries[1] = {{"/index.html", nullptr, 0}};
    static const context::AssetTable table(std::span<const context::AssetEntry>(entries, 0), {}, {});
    return table;
  }
  plugins::PluginServices services_;
  std::optional<plugins::PluginRouter> router_;
};

}  // namespace tessaverdin::testing
