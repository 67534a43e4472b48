// What the front end may ask about the program's window: one snapshot of its title, geometry,
// state, theme and monitors, taken on the main thread, plus the one change it may ask for
// (toggling maximised). Sizes and positions are physical pixels (logical units times the scale
// factor), positions in screen coordinates.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaverdin::platform::gui {

struct PixelSize {
  std::int64_t width = 0, height = 0;
};
struct PixelPosition {
  std::int64_t x = 0, y = 0;
};

struct MonitorInfo {
  std::optional<std::string> name;
  PixelPosition position;
  PixelSize size;
  PixelPosition work_position;  // the part not taken by panels
  PixelSize work_size;
  double scale_factor = 1;
};

struct WindowSnapshot {
  std::string title;
  PixelPosition inner_position, outer_position;
  PixelSize inner_size, outer_size;
  double scale_factor = 1;
  bool focused = false, visible = false, maximized = false, minimized = false, fullscreen = false;
  bool resizable = false, decorated = false, always_on_top = false, closable = false;
  bool maximizable = false, minimizable = false, enabled = false;
  std::optional<std::string> theme;  // "light" or "dark"
  std::vector<MonitorInfo> monitors;
  std::optional<std::size_t> current_monitor;  // index into monitors
  std::optional<std::size_t> primary_monitor;
  std::optional<PixelPosition> cursor;  // none without a pointer device
};

class WindowHost {
 public:
  virtual ~WindowHost() = default;
  // Main thread, all of them.
  virtual std::vector<std::string> labels() = 0;
  virtual std::optional<WindowSnapshot> snapshot(std::string_view label) = 0;
  // Maximises or restores the window; false when there is no such window.
  virtual bool toggle_maximize(std::string_view label) = 0;
};

// The shell's GTK window.
WindowHost& gtk_windows();

}  // namespace tessaverdin::platform::gui
