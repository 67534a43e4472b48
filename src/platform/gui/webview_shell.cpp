#include "platform/gui/webview_shell.hpp"

#include <gtk/gtk.h>
#include <unistd.h>
#include <webkit2/webkit2.h>

#include <algorithm>
#include <cctype>
#include <cstdlib>
#include <thread>
#include <utility>

#include <fmt/format.h>

#include "common/error.hpp"

#include "common/log.hpp"
#include "platform/exe_path.hpp"
#include "platform/gui/bridge.hpp"
#include "platform/gui/rendering.hpp"
#include "platform/gui/schemes.hpp"
#include "platform/gui/shell_state.hpp"

namespace tessaverdin::platform::gui {

Shell* g_shell = nullptr;

namespace {

std::string lower(std::string_view s) {
  std::string out(s);
  std::transform(out.begin(), out.end(), out.begin(), [](unsigned char c) { return std::tolower(c); });
  return out;
}

std::string scheme_of(std::string_view url) {
  std::size_t c = url.find(':');
  return c == std::string_view::npos ? std::string() : lower(url.substr(0, c));
}

// Web, mail and telephone links leave the app through the system's handler.
bool open_externally(const char* uri) {
  std::string s = scheme_of(uri);
  if (s != "http" && s != "https" && s != "mailto" && s != "tel") return false;
  GError* err = nullptr;
  if (!g_app_info_launch_default_for_uri(uri, nullptr, &err)) {
    log_line(fmt::format("[shell] could not open a link with the system handler: {}",
                         err != nullptr ? err->message : "unknown error"));
    g_clear_error(&err);
  }
  return true;
}

// ---- Navigation ----

gboolean on_decide_policy(WebKitWebView*, WebKitPolicyDecision* decision, WebKitPolicyDecisionType type, gpointer) {
  if (type == WEBKIT_POLICY_DECISION_TYPE_RESPONSE) return FALSE;
  auto* nav = WEBKIT_NAVIGATION_POLICY_DECISION(decision);
  WebKitNavigationAction* action = webkit_navigation_policy_decision_get_navigation_action(nav);
  WebKitURIRequest* req = webkit_navigation_action_get_request(action);
  const char* uri = webkit_uri_request_get_uri(req);
  if (uri == nullptr) {
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  guint mods = webkit_navigation_action_get_modifiers(action);
  bool new_window =
      type == WEBKIT_POLICY_DECISION_TYPE_NEW_WINDOW_ACTION || (mods & (GDK_CONTROL_MASK | GDK_SHIFT_MASK)) != 0;
  bool clicked = webkit_navigation_action_get_navigation_type(action) == WEBKIT_NAVIGATION_TYPE_LINK_CLICKED;
  if (new_window) {
    // No second window ever opens; web, mail and telephone links go to the system's handler.
    open_externally(uri);
    webkit_policy_decision_ignore(decision);
    return TRUE;
  }
  if (!is_local_url(uri) && clicked) {
    if (open_externally(uri)) {
      webkit_policy_decision_ignore(decision);
      return TRUE;
    }
  }
  // Everything else goes on; a main-frame load that leaves the app origin is stopped in
  // on_load_changed (frames are left to the page's policy).
  return FALSE;
}

void on_load_changed(WebKitWebView* view, WebKitLoadEvent event, gpointer) {
  if (event != WEBKIT_LOAD_STARTED && event != WEBKIT_LOAD_REDIRECTED && event != WEBKIT_LOAD_COMMITTED) return;
  const char* uri = webkit_web_view_get_uri(view);
  if (uri != nullptr && !is_local_url(uri)) {
    log_line("[shell] refused a main-frame navigation away from the app");
    webkit_web_view_stop_loading(view);
    if (event == WEBKIT_LOAD_COMMITTED) webkit_web_view_load_uri(view, g_shell->opts.start_url.c_str());
  }
}

gboolean on_view_create(WebKitWebView*, WebKitNavigationAction*, gpointer) { return FALSE; }

// A web process that ends under the page (a crash, or killed for its memory) leaves the window
// blank, with the page's calls unanswered. The page is loaded again where it was, so the student
// gets the screen back and the new page asks again; replies still owed to the old page are
// delivered nowhere. A page whose process keeps dying (three times within a minute) is left
// blank rather than started again and again.
void on_web_process_terminated(WebKitWebView* view, WebKitWebProcessTerminationReason reason, gpointer) {
  static gint64 recent[3] = {0, 0, 0};
  const char* why = reason == WEBKIT_WEB_PROCESS_CRASHED                 ? "crashed"
                    : reason == WEBKIT_WEB_PROCESS_EXCEEDED_MEMORY_LIMIT ? "went over its memory limit"
                                                                         : "was ended";
  gint64 now = g_get_monotonic_time();
  bool looping = recent[0] != 0 && now - recent[0] < 60 * G_USEC_PER_SEC;
  recent[0] = recent[1];
  recent[1] = recent[2];
  recent[2] = now;
  if (looping) {
    log_line(
        fmt::format("[shell] the page's web process {} again, the third time within a minute; "
                    "not loading it again",
                    why));
    return;
  }
  log_line(fmt::format("[shell] the page's web process {}; loading the page again", why));
  const char* uri = webkit_web_view_get_uri(view);
  webkit_web_view_load_uri(view, uri != nullptr && is_local_url(uri) ? uri : g_shell->opts.start_url.c_str());
}

void on_view_close(WebKitWebView*, gpointer) {
  if (g_shell->window != nullptr) gtk_widget_destroy(g_shell->window);
}

void on_window_destroy(GtkWidget*, gpointer) {
  if (g_shell->opts.on_window_destroyed) g_shell->opts.on_window_destroyed();
}

WebKitWebView* on_automation_create_view(WebKitAutomationSession*, gpointer) { return g_shell->view; }

void on_automation_started(WebKitWebContext*, WebKitAutomationSession* session, gpointer) {
  WebKitApplicationInfo* info = webkit_application_info_new();
  webkit_application_info_set_name(info, g_get_prgname());
  webkit_automation_session_set_application_info(session, info);
  webkit_application_info_unref(info);
  g_signal_connect(session, "create-web-view", G_CALLBACK(on_automation_create_view), nullptr);
}

void create_window(Shell& s) {
  const WindowSpec& w = s.opts.window;
  s.window = gtk_application_window_new(s.app);
  gtk_window_set_title(GTK_WINDOW(s.window), w.title.c_str());
  gtk_window_set_default_size(GTK_WINDOW(s.window), w.width, w.height);
  gtk_window_set_resizable(GTK_WINDOW(s.window), w.resizable);
  gtk_window_set_decorated(GTK_WINDOW(s.window), w.decorated);
  if (w.min_width || w.min_height) {
    GdkGeometry g{};
    g.min_width = w.min_width.value_or(0);
    g.min_height = w.min_height.value_or(0);
    gtk_window_set_geometry_hints(GTK_WINDOW(s.window), nullptr, &g, GDK_HINT_MIN_SIZE);
  }
  if (!w.icon_rgba.empty() && w.icon_rgba.size() == static_cast<std::size_t>(w.icon_width * w.icon_height * 4)) {
    GBytes* b = g_bytes_new(w.icon_rgba.data(), w.icon_rgba.size());
    GdkPixbuf* icon =
        gdk_pixbuf_new_from_bytes(b, GDK_COLORSPACE_RGB, TRUE, 8, w.icon_width, w.icon_height, w.icon_width * 4);
    g_bytes_unref(b);
    gtk_window_set_icon(GTK_WINDOW(s.window), icon);
    g_object_unref(icon);
  }
  g_signal_connect(s.window, "destroy", G_CALLBACK(on_window_destroy), nullptr);

  s.context = webkit_web_context_new();
  if (s.opts.automation) {
    webkit_web_context_set_automation_allowed(s.context, TRUE);
    g_signal_connect(s.context, "automation-started", G_CALLBACK(on_automation_started), nullptr);
  }
  register_schemes(s.context);

  WebKitUserContentManager* ucm = webkit_user_content_manager_new();
  install_bridge(ucm, s.opts.local_origins);

  WebKitSettings* settings = webkit_settings_new();
  webkit_settings_set_enable_javascript(settings, TRUE);
  webkit_settings_set_enable_developer_extras(settings, s.opts.devtools);
  webkit_settings_set_javascript_can_open_windows_automatically(settings, FALSE);
  if (paint_without_compositing("/dev/dri", std::getenv("LIBGL_ALWAYS_SOFTWARE"),
                                std::getenv("TESSAVERDIN_COMPOSITING"))) {
    webkit_settings_set_hardware_acceleration_policy(settings, WEBKIT_HARDWARE_ACCELERATION_POLICY_NEVER);
  }

  s.view = WEBKIT_WEB_VIEW(g_object_new(WEBKIT_TYPE_WEB_VIEW, "web-context", s.context, "user-content-manager", ucm,
                                        "settings", settings, "is-controlled-by-automation",
                                        s.opts.automation ? TRUE : FALSE, nullptr));
  g_object_unref(ucm);
  g_object_unref(settings);
  g_signal_connect(s.view, "decide-policy", G_CALLBACK(on_decide_policy), nullptr);
  g_signal_connect(s.view, "load-changed", G_CALLBACK(on_load_changed), nullptr);
  g_signal_connect(s.view, "create", G_CALLBACK(on_view_create), nullptr);
  g_signal_connect(s.view, "close", G_CALLBACK(on_view_close), nullptr);
  g_signal_connect(s.view, "web-process-terminated", G_CALLBACK(on_web_process_terminated), nullptr);
  // The page starts loading now, so that the web process starts while the window is shown and
  // the setup hook runs: none of its calls is handled before both are done.
  webkit_web_view_load_uri(s.view, s.opts.start_url.c_str());
  gtk_container_add(GTK_CONTAINER(s.window), GTK_WIDGET(s.view));
  gtk_widget_show_all(s.window);
}

int on_command_line(GApplication*, GApplicationCommandLine* cmdline, gpointer) {
  Shell& s = *g_shell;
  if (!g_application_command_line_get_is_remote(cmdline)) {
    if (!s.started) {
      s.started = true;
      create_window(s);
      if (s.opts.setup) s.opts.setup();
    }
    return 0;
  }
  gint argc = 0;
  gchar** argv = g_application_command_line_get_arguments(cmdline, &argc);
  std::vector<std::string> args;
  for (gint i = 0; i < argc; ++i) args.emplace_back(argv[i] != nullptr ? argv[i] : "");
  g_strfreev(argv);
  const gchar* cwd = g_application_command_line_get_cwd(cmdline);
  if (s.opts.on_second_instance) s.opts.on_second_instance(std::move(args), cwd != nullptr ? cwd : "");
  return 0;
}

}  // namespace

bool is_local_url(std::string_view url) {
  if (g_shell == nullptr) return false;
  std::string o = url_origin(url);
  if (o.empty()) return false;
  for (const auto& l : g_shell->opts.local_origins) {
    if (o == l) return true;
  }
  return false;
}

bool page_is_local() {
  if (g_shell == nullptr || g_shell->view == nullptr) return false;
  const char* uri = webkit_web_view_get_uri(g_shell->view);
  return uri != nullptr && is_local_url(uri);
}

std::string url_origin(std::string_view url) {
  std::size_t colon = url.find("://");
  if (colon == std::string_view::npos || colon == 0) return {};
  std::size_t end = url.find_first_of("/?#", colon + 3);
  std::string_view authority =
      url.substr(colon + 3, end == std::string_view::npos ? std::string_view::npos : end - colon - 3);
  std::size_t at = authority.rfind('@');
  if (at != std::string_view::npos) authority = authority.substr(at + 1);
  if (authority.empty()) return {};
  return lower(url.substr(0, colon)) + "://" + lower(authority);
}

std::optional<int> run_shell(ShellOptions opts, int argc, char** argv, std::string& error) {
  // The single-instance registration below first connects to the session bus (a few round
  // trips to the bus daemon): that connection, shared by the whole process, is made on a thread
  // of its own while the toolkit starts, and the registration then finds it made or being made.
  std::thread([] {
    GDBusConnection* bus = g_bus_get_sync(G_BUS_TYPE_SESSION, nullptr, nullptr);
    (void)bus;  // kept for the process: the application holds the same connection
  }).detach();
  if (!gtk_init_check(nullptr, nullptr)) {
    error = "cannot open the display";
    return std::nullopt;
  }
  g_shell = new Shell{std::move(opts)};
  g_shell->app = gtk_application_new(g_shell->opts.app_id.c_str(), G_APPLICATION_HANDLES_COMMAND_LINE);
  g_signal_connect(g_shell->app, "command-line", G_CALLBACK(on_command_line), nullptr);
  GError* err = nullptr;
  if (!g_application_register(G_APPLICATION(g_shell->app), nullptr, &err)) {
    error = err != nullptr ? err->message : "the application could not be registered";
    g_clear_error(&err);
    return std::nullopt;
  }
  return g_application_run(G_APPLICATION(g_shell->app), argc, argv);
}

void restart_program(const std::vector<std::string>& argv) {
  std::filesystem::path exe = running_exe_path();
  GDBusConnection* bus = g_shell != nullptr && g_shell->app != nullptr
                             ? g_application_get_dbus_connection(G_APPLICATION(g_shell->app))
                             : nullptr;
  if (bus != nullptr) {
    // Synchronous, so that the bus has dropped the name before the new start asks for it.
    GError* err = nullptr;
    GVariant* r = g_dbus_connection_call_sync(
        bus, "org.freedesktop.DBus", "/org/freedesktop/DBus", "org.freedesktop.DBus", "ReleaseName",
        g_variant_new("(s)", g_application_get_application_id(G_APPLICATION(g_shell->app))), G_VARIANT_TYPE("(u)"),
        G_DBUS_CALL_FLAGS_NONE, 5000, nullptr, &err);
    if (r == nullptr) {
      std::string why = err != nullptr ? err->message : "unknown error";
      g_clear_error(&err);
      throw Error(fmt::format("restart: the program's bus name could not be let go: {}", why));
    }
    g_variant_unref(r);
  }
  // Nothing of this process's may reach the new start but the standard streams.
  ::close_range(3, ~0U, CLOSE_RANGE_CLOEXEC);
  std::vector<char*> args;
  for (const auto& a : argv) args.push_back(const_cast<char*>(a.c_str()));
  args.push_back(nullptr);
  ::execv(exe.c_str(), args.data());
  int e = errno;
  throw Error(fmt::format("restart: {}", os_error_text(e)));
}

std::string webview_engine_version() {
  return fmt::format("{}.{}.{}", webkit_get_major_version(), webkit_get_minor_version(), webkit_get_micro_version());
}

void focus_window(std::string_view label) {
  if (g_shell == nullptr || g_shell->window == nullptr || label != g_shell->opts.window.label) return;
  GdkWindow* gw = gtk_widget_get_window(g_shell->window);
  if (gw == nullptr) return;
  gtk_widget_grab_focus(GTK_WIDGET(g_shell->view));
  // A minimised window stays minimised: asking the window manager to activate it would restore it.
  if ((gdk_window_get_state(gw) & GDK_WINDOW_STATE_ICONIFIED) != 0) return;
  gdk_window_focus(gw, GDK_CURRENT_TIME);
}

}  // namespace tessaverdin::platform::gui
