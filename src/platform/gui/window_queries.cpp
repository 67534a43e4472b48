/*
 * Answers the front end's questions about the shell's one window by reading GTK and GDK state
 * through the shared Shell, on the main thread. GtkWindows is the WindowHost behind gtk_windows().
 * Its snapshot() finds the window by label and reads title, size, frame, state flags, theme,
 * monitors and pointer, turning each logical measure into physical pixels through px().
 * toggle_maximize() is the only change it makes. A label other than the shell's window label, or a
 * shell with no window yet, yields nullopt, false or an empty list.
 */
#include "platform/gui/window_queries.hpp"

#include <gtk/gtk.h>

#include <cctype>
#include <cmath>

#include "platform/gui/shell_state.hpp"

namespace tessaverdin::platform::gui {

namespace {

// There is a single window, so only the shell's own window label matches it; before run_shell has
// made the window, every label finds nothing.
GtkWidget* find_window(std::string_view label) {
  if (g_shell == nullptr || g_shell->window == nullptr || label != g_shell->opts.window.label) return nullptr;
  return g_shell->window;
}

// The value is widened to 64 bits before the multiply; for example, 1920 logical pixels at scale 2
// give 3840.
std::int64_t px(int logical, int scale) { return static_cast<std::int64_t>(logical) * scale; }

MonitorInfo monitor_info(GdkMonitor* m) {
  MonitorInfo info;
  if (const char* model = gdk_monitor_get_model(m)) info.name = model;
  int scale = gdk_monitor_get_scale_factor(m);
  GdkRectangle g{}, w{};
  gdk_monitor_get_geometry(m, &g);
  gdk_monitor_get_workarea(m, &w);
  info.position = {px(g.x, scale), px(g.y, scale)};
  info.size = {px(g.width, scale), px(g.height, scale)};
  info.work_position = {px(w.x, scale), px(w.y, scale)};
  info.work_size = {px(w.width, scale), px(w.height, scale)};
  info.scale_factor = scale;
  return info;
}

// The theme counts as dark when the settings ask for the dark variant or the theme name contains
// "dark" in any case, so "Adwaita-Dark" counts; the result is nullopt only when the widget has no
// settings.
std::optional<std::string> theme_of(GtkWidget* widget) {
  GtkSettings* settings = gtk_widget_get_settings(widget);
  if (settings == nullptr) return std::nullopt;
  gboolean prefer_dark = FALSE;
  gchar* name = nullptr;
  g_object_get(settings, "gtk-application-prefer-dark-theme", &prefer_dark, "gtk-theme-name", &name, nullptr);
  std::string theme = name != nullptr ? name : "";
  g_free(name);
  for (auto& c : theme) c = static_cast<char>(std::tolower(static_cast<unsigned char>(c)));
  bool dark = prefer_dark || theme.find("dark") != std::string::npos;
  return dark ? "dark" : "light";
}

class GtkWindows final : public WindowHost {
 public:
  std::vector<std::string> labels() override {
    if (g_shell == nullptr || g_shell->window == nullptr) return {};
    return {g_shell->opts.window.label};
  }

  std::optional<WindowSnapshot> snapshot(std::string_view label) override {
    GtkWidget* widget = find_window(label);
    if (widget == nullptr) return std::nullopt;
    GtkWindow* win = GTK_WINDOW(widget);
    WindowSnapshot s;
    const char* title = gtk_window_get_title(win);
    s.title = title != nullptr ? title : "";
    GdkWindow* gdk = gtk_widget_get_window(widget);
    int scale = gtk_widget_get_scale_factor(widget);
    s.scale_factor = scale;
    int w = 0, h = 0;
    gtk_window_get_size(win, &w, &h);
    s.inner_size = {px(w, scale), px(h, scale)};
    // Without a GdkWindow (not yet realised), the outer size stays equal to the inner size, both
    // positions stay at zero and every state flag below reads false.
    s.outer_size = s.inner_size;
    GdkWindowState state = static_cast<GdkWindowState>(0);
    if (gdk != nullptr) {
      int x = 0, y = 0;
      gdk_window_get_origin(gdk, &x, &y);
      s.inner_position = {px(x, scale), px(y, scale)};
      GdkRectangle frame{};
      gdk_window_get_frame_extents(gdk, &frame);
      s.outer_position = {px(frame.x, scale), px(frame.y, scale)};
      s.outer_size = {px(frame.width, scale), px(frame.height, scale)};
      state = gdk_window_get_state(gdk);
    }
    s.focused = gtk_window_is_active(win);
    s.visible = gtk_widget_get_visible(widget);
    s.maximized = (state & GDK_WINDOW_STATE_MAXIMIZED) != 0;
    s.minimized = (state & GDK_WINDOW_STATE_ICONIFIED) != 0;
    s.fullscreen = (state & GDK_WINDOW_STATE_FULLSCREEN) != 0;
    s.always_on_top = (state & GDK_WINDOW_STATE_ABOVE) != 0;
    s.resizable = gtk_window_get_resizable(win);
    // GTK maximises only resizable windows and offers no switch of its own for either.
    s.maximizable = s.resizable;
    s.minimizable = true;
    s.decorated = gtk_window_get_decorated(win);
    s.closable = gtk_window_get_deletable(win);
    s.enabled = gtk_widget_get_sensitive(widget);
    s.theme = theme_of(widget);

    GdkDisplay* display = gtk_widget_get_display(widget);
    // current_monitor stays empty without a GdkWindow; the indices count only monitors actually
    // pushed, so a null monitor shifts the later entries down.
    GdkMonitor* current = gdk != nullptr ? gdk_display_get_monitor_at_window(display, gdk) : nullptr;
    GdkMonitor* primary = gdk_display_get_primary_monitor(display);
    int n = gdk_display_get_n_monitors(display);
    for (int i = 0; i < n; ++i) {
      GdkMonitor* m = gdk_display_get_monitor(display, i);
      if (m == nullptr) continue;
      if (m == current) s.current_monitor = s.monitors.size();
      if (m == primary) s.primary_monitor = s.monitors.size();
      s.monitors.push_back(monitor_info(m));
    }
    GdkSeat* seat = gdk_display_get_default_seat(display);
    GdkDevice* pointer = seat != nullptr ? gdk_seat_get_pointer(seat) : nullptr;
    if (pointer != nullptr) {
      int x = 0, y = 0;
      gdk_device_get_position(pointer, nullptr, &x, &y);
      // The pointer position is scaled by this window's factor, not by that of the monitor the
      // pointer is on.
      s.cursor = PixelPosition{px(x, scale), px(y, scale)};
    }
    return s;
  }

  bool toggle_maximize(std::string_view label) override {
    GtkWidget* widget = find_window(label);
    if (widget == nullptr) return false;
    GtkWindow* win = GTK_WINDOW(widget);
    // A window that is neither maximised nor resizable is left as it is, and the call still
    // returns true because the window exists.
    if (gtk_window_is_maximized(win)) {
      gtk_window_unmaximize(win);
    } else if (gtk_window_get_resizable(win)) {
      gtk_window_maximize(win);
    }
    return true;
  }
};

}  // namespace

// One function-local instance, made on the first call.
WindowHost& gtk_windows() {
  static GtkWindows w;
  return w;
}

}  // namespace tessaverdin::platform::gui
