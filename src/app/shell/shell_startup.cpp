// run, setup_hook, exit_on_window_destroyed, on_second_instance and the context thread.
#include <pthread.h>

#include <cstdlib>
#include <cstring>
#include <exception>
#include <optional>
#include <string>

#include <fmt/format.h>

#include "app/commands/app_state.hpp"
#include "app/commands/command_runner.hpp"
#include "app/shell/plugins/router.hpp"
#include "app/shell/shell.hpp"
#include "app/shell/shell_bridge.hpp"
#include "common/log.hpp"
#include "common/text.hpp"
#include "context/app_context.hpp"
#include "platform/gui/dialogs.hpp"
#include "platform/gui/global_shortcuts.hpp"
#include "platform/gui/media_server.hpp"
#include "platform/gui/webview_shell.hpp"
#include "platform/gui/window_queries.hpp"
#include "platform/shell/gio_launcher.hpp"
#include "store/config.hpp"

namespace tessaverdin::app {

namespace gui = platform::gui;

void fatal_stop(std::string_view message, std::string_view cause) noexcept {
  log_line(fmt::format("{}: {}", message, cause));
  std::_Exit(101);
}

namespace {

// The shared records, created once by the setup hook and alive for the rest of the process.
AppState* g_state = nullptr;
CommandRunner* g_runner = nullptr;
plugins::PluginRouter* g_plugins = nullptr;
gui::WebviewEventSink g_events;
const context::AppContext* g_ctx = nullptr;
// The program's own arguments, for a restart, and the deep links among them.
std::vector<std::string> g_argv;

// How the process ends, whether its window was closed or the page asked: no shutdown step of our
// own, a take or a transcription under way is abandoned.
[[noreturn]] void end_process(int status) { std::_Exit(status); }

void exit_on_window_destroyed() { end_process(0); }

void setup_hook() {
  try {
    store::ensure_data_root();
  } catch (...) {
    fatal_stop("failed to create Tessaverdin root", describe_exception(std::current_exception()));
  }
  g_state = new AppState();
  g_runner = new CommandRunner(command_table(), CommandContext{*g_state, g_events});
  // The plug-in layers reach the toolkit, so they are made once it runs and the window exists.
  plugins::PluginServices services;
  services.ctx = g_ctx;
  services.events = &g_events;
  services.dialogs = &gui::gtk_dialogs();
  services.windows = &gui::gtk_windows();
  services.shortcuts = &gui::x11_shortcuts();
  static platform::GioShellLauncher launcher;
  services.launcher = &launcher;
  services.launch_links = deep_links(g_argv);
  services.exit_process = [](int status) { end_process(status); };
  services.restart_process = [] { gui::restart_program(g_argv); };
  g_plugins = new plugins::PluginRouter(std::move(services));
}

void on_second_instance(std::vector<std::string> argv, std::string /*cwd*/) {
  auto links = deep_links(argv);
  if (!links.empty()) {
    Json payload = Json::array();
    for (auto& l : links) payload.push_back(lossy_utf8(l));
    g_events.emit(kDeepLinkEvent, payload);
  }
  gui::focus_window("main");
}

struct ContextJob {
  const context::AssetTable* assets;
  std::optional<context::AppContext> result;
  std::string error;
};

void* context_thread(void* arg) {
  auto* job = static_cast<ContextJob*>(arg);
  try {
    job->result = context::context_thread_main(*job->assets);
  } catch (...) {
    job->error = describe_exception(std::current_exception());
  }
  return nullptr;
}

context::AppContext build_context() {
  ContextJob job{&context::embedded_asset_table(), std::nullopt, {}};
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  int rc = pthread_attr_setstacksize(&attr, 8 * 1024 * 1024);
  pthread_t thread{};
  if (rc == 0) rc = pthread_create(&thread, &attr, context_thread, &job);
  pthread_attr_destroy(&attr);
  if (rc != 0) fatal_stop("unable to create thread with 8MiB stack", os_error_text(rc));
  pthread_setname_np(thread, "tv-context");
  pthread_join(thread, nullptr);
  if (!job.result) {
    log_line("failed to create the generated application context: " + job.error);
    std::_Exit(101);
  }
  return std::move(*job.result);
}

gui::WindowSpec window_spec(const context::AppContext& ctx) {
  const context::WindowConfig& w = ctx.config.windows.front();
  gui::WindowSpec s;
  s.label = w.label;
  s.title = w.title;
  s.width = static_cast<int>(w.width);
  s.height = static_cast<int>(w.height);
  if (w.min_width) s.min_width = static_cast<int>(*w.min_width);
  if (w.min_height) s.min_height = static_cast<int>(*w.min_height);
  s.resizable = w.resizable;
  s.decorated = w.decorations;
  s.icon_rgba = ctx.default_window_icon.rgba;
  s.icon_width = static_cast<int>(ctx.default_window_icon.width);
  s.icon_height = static_cast<int>(ctx.default_window_icon.height);
  return s;
}

}  // namespace

int run(int argc, char** argv) {
  (void)registered_plugins();
  g_argv.assign(argv, argv + argc);

  gui::ShellOptions opts;
  opts.on_window_destroyed = exit_on_window_destroyed;
  opts.setup = setup_hook;
  opts.on_second_instance = on_second_instance;
  for (int i = 1; i < argc; ++i) {
    if (std::strcmp(argv[i], "--automation") == 0) opts.automation = true;
  }

  static context::AppContext ctx = build_context();
  g_ctx = &ctx;

  opts.app_id = ctx.config.identifier;
  opts.window = window_spec(ctx);
  const context::WindowConfig& w = ctx.config.windows.front();
  opts.start_url = std::string(gui::kAppOrigin) + "/" + w.url;
  opts.local_origins = {std::string(gui::kAppOrigin)};
#ifndef NDEBUG
  // Debug builds only: the page comes from the development server, with the inspector.
  opts.start_url = ctx.config.build.dev_url;
  opts.local_origins.push_back(gui::url_origin(ctx.config.build.dev_url));
  opts.devtools = true;
#endif
  opts.asset_root = []() -> std::optional<std::filesystem::path> {
    try {
      return store::data_root();
    } catch (...) {
      return std::nullopt;
    }
  };
  // Recordings reach the page's player over loopback HTTP (the media engine reads no custom
  // scheme); the page learns the address from its own head, and its policy admits that origin.
  static std::unique_ptr<gui::MediaServer> media;
  try {
    media = std::make_unique<gui::MediaServer>(opts.asset_root);
  } catch (const std::exception& e) {
    log_line(std::string("[shell] recordings cannot be played in the window: ") + e.what());
  }
  opts.serve_app = [](const std::string& uri) -> std::optional<gui::SchemeAnswer> {
    auto a = context::answer_asset_request(*ctx.assets, uri, gui::kAppOrigin, ctx.config.security.csp);
    if (!a) return std::nullopt;
    gui::SchemeAnswer s;
    s.content_type = std::move(a->content_type);
    s.body = std::move(a->body);
    if (a->policy) {
      if (media) {
        *a->policy = gui::with_media_source(*a->policy, media->origin());
        s.body = gui::with_media_meta(s.body, media->base_url());
      }
      s.headers.emplace_back("Content-Security-Policy", std::move(*a->policy));
    }
    return s;
  };
  opts.on_call = [](std::string cmd, Json args, const gui::CallSource& source, gui::ReplyFn reply) {
    route_call(BridgeCall{std::move(cmd), std::move(args), source.window_label, source.webview_label, source.local},
               *g_runner, *g_plugins, ctx, std::move(reply));
  };

  std::string error;
  auto status = gui::run_shell(std::move(opts), argc, argv, error);
  if (!status) fatal_stop("error while running Tessaverdin", error);
  return *status;
}

}  // namespace tessaverdin::app
