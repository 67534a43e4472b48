// The desktop window layer on GTK 3 and WebKitGTK: one application instance per user session
// (GtkApplication over D-Bus: a second launch hands its argument list and working folder to the
// running one and ends), one window with one webview, the `app` scheme that serves the embedded
// front end, the `asset` scheme that serves files of the data root (schemes.cpp), the command
// bridge and the events to the page (bridge.cpp, with its page script bridge.js).
//
// The bridge trusts only the embedded front end in the top frame (see bridge.hpp). A main-frame
// navigation away from the app origin is stopped; a clicked link that leaves it opens with the
// system's handler.
//
// Everything here runs on the GTK main thread except post_event() and the reply functions, which
// may be called from any thread and never block.
#pragma once

#include <cstdint>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/event_sink.hpp"
#include "common/json.hpp"

namespace tessaverdin::platform::gui {

inline constexpr std::string_view kAppScheme = "app";
inline constexpr std::string_view kAppOrigin = "app://localhost";

struct WindowSpec {
  std::string label = "main";
  std::string title;
  int width = 800, height = 600;
  std::optional<int> min_width, min_height;
  bool resizable = true;
  bool decorated = true;
  std::vector<std::uint8_t> icon_rgba;  // icon_width * icon_height * 4
  int icon_width = 0, icon_height = 0;
};

struct SchemeAnswer {
  int status = 200;
  std::string content_type;
  std::string body;
  std::vector<std::pair<std::string, std::string>> headers;
};

// Who made a bridge call. `local` is true for the embedded front end in the top frame.
struct CallSource {
  std::string window_label;
  std::string webview_label;
  bool local = false;
};

// Answers a call once: ok with the compact JSON of the result, or a rejection text. Any thread.
using ReplyFn = std::function<void(bool ok, std::string text)>;
using CallHandler = std::function<void(std::string cmd, Json args, const CallSource& source, ReplyFn reply)>;

struct ShellOptions {
  std::string app_id;
  WindowSpec window;
  // The first page: an URL under kAppOrigin, or (debug builds) the development server.
  std::string start_url;
  // Origins whose top-frame pages count as the embedded front end.
  std::vector<std::string> local_origins;
  std::function<std::optional<SchemeAnswer>(const std::string& uri)> serve_app;
  // The folder the asset scheme may serve from (the data root).
  std::function<std::optional<std::filesystem::path>()> asset_root;
  // Runs once, on the main thread, after the window exists (its page already loading) and before
  // any call of the page is handled.
  std::function<void()> setup;
  CallHandler on_call;
  std::function<void(std::vector<std::string> argv, std::string cwd)> on_second_instance;
  std::function<void()> on_window_destroyed;
  bool automation = false;  // allow WebKit automation (WebKitWebDriver) and hand it the view
  bool devtools = false;
};

// The status of the application run: 0 for a second launch that handed over its arguments.
// Returns nullopt with `error` filled when the window system cannot be used.
std::optional<int> run_shell(ShellOptions opts, int argc, char** argv, std::string& error);

// Delivers an event to the page (dropped while the page is not the embedded front end).
void post_event(std::string_view name, std::string payload_json) noexcept;

// Asks the window with that label to take the keyboard focus; a minimised window is left as it is.
void focus_window(std::string_view label);

// Replaces the process with a new start of the running executable with `argv`. The instance's
// name on the session bus is let go first, so that the new start does not take itself for a
// second launch of a running program. Returns only by throwing Error (the process then runs on,
// but a later launch starts a second instance).
void restart_program(const std::vector<std::string>& argv);

// The version of the webview engine the program runs on ("2.50.1").
std::string webview_engine_version();

// Posts events to the page.
class WebviewEventSink final : public EventSink {
 public:
  void emit(std::string_view name, const Json& payload) noexcept override;
};

// The origin ("scheme://host[:port]") of an URL, lower-cased scheme and host; empty when none.
std::string url_origin(std::string_view url);

}  // namespace tessaverdin::platform::gui
