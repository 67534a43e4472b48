// The "window" group: questions about the program's window, answered from one snapshot taken on
// the window's thread (sizes and positions in physical pixels), and the one change the page may
// ask for, toggling maximised. Every command takes an optional `label`, the calling window by
// default. The mobile-only queries (an Android activity, an iOS scene) answer null here.
#include "app/shell/plugins/router.hpp"

namespace tessaverdin::app::plugins {

namespace gui = platform::gui;

namespace {

// Both fields come straight from the snapshot in physical pixels; no scale factor is applied.
OrderedJson size_json(const gui::PixelSize& s) {
  OrderedJson j = OrderedJson::object();
  j["width"] = s.width;
  j["height"] = s.height;
  return j;
}

OrderedJson position_json(const gui::PixelPosition& p) {
  OrderedJson j = OrderedJson::object();
  j["x"] = p.x;
  j["y"] = p.y;
  return j;
}

// A monitor without a name answers null for "name". The work area is nested as {"position",
// "size"} under "workArea", next to the full bounds.
OrderedJson monitor_json(const gui::MonitorInfo& m) {
  OrderedJson j = OrderedJson::object();
  j["name"] = m.name ? OrderedJson(*m.name) : OrderedJson(nullptr);
  j["size"] = size_json(m.size);
  j["position"] = position_json(m.position);
  OrderedJson work = OrderedJson::object();
  work["position"] = position_json(m.work_position);
  work["size"] = size_json(m.work_size);
  j["workArea"] = std::move(work);
  j["scaleFactor"] = m.scale_factor;
  return j;
}

OrderedJson monitor_or_null(const gui::WindowSnapshot& s, std::optional<std::size_t> index) {
  // An absent index, or one past the end of `monitors`, answers null rather than failing.
  if (!index || *index >= s.monitors.size()) return OrderedJson(nullptr);
  return monitor_json(s.monitors[*index]);
}

using Query = OrderedJson (*)(const gui::WindowSnapshot&);

// Each word becomes a command that answers one field of the snapshot. The lambdas capture nothing,
// so each converts to a plain function pointer, which lets the table be constexpr.
constexpr std::pair<std::string_view, Query> kQueries[] = {
    {"title", [](const gui::WindowSnapshot& s) { return OrderedJson(s.title); }},
    {"inner_position", [](const gui::WindowSnapshot& s) { return position_json(s.inner_position); }},
    {"outer_position", [](const gui::WindowSnapshot& s) { return position_json(s.outer_position); }},
    {"inner_size", [](const gui::WindowSnapshot& s) { return size_json(s.inner_size); }},
    {"outer_size", [](const gui::WindowSnapshot& s) { return size_json(s.outer_size); }},
    {"scale_factor", [](const gui::WindowSnapshot& s) { return OrderedJson(s.scale_factor); }},
    {"is_focused", [](const gui::WindowSnapshot& s) { return OrderedJson(s.focused); }},
    {"is_visible", [](const gui::WindowSnapshot& s) { return OrderedJson(s.visible); }},
    {"is_maximized", [](const gui::WindowSnapshot& s) { return OrderedJson(s.maximized); }},
    {"is_minimized", [](const gui::WindowSnapshot& s) { return OrderedJson(s.minimized); }},
    {"is_fullscreen", [](const gui::WindowSnapshot& s) { return OrderedJson(s.fullscreen); }},
    {"is_resizable", [](const gui::WindowSnapshot& s) { return OrderedJson(s.resizable); }},
    {"is_decorated", [](const gui::WindowSnapshot& s) { return OrderedJson(s.decorated); }},
    {"is_always_on_top", [](const gui::WindowSnapshot& s) { return OrderedJson(s.always_on_top); }},
    {"is_closable", [](const gui::WindowSnapshot& s) { return OrderedJson(s.closable); }},
    {"is_maximizable", [](const gui::WindowSnapshot& s) { return OrderedJson(s.maximizable); }},
    {"is_minimizable", [](const gui::WindowSnapshot& s) { return OrderedJson(s.minimizable); }},
    {"is_enabled", [](const gui::WindowSnapshot& s) { return OrderedJson(s.enabled); }},
    {"theme", [](const gui::WindowSnapshot& s) { return s.theme ? OrderedJson(*s.theme) : OrderedJson(nullptr); }},
    {"current_monitor", [](const gui::WindowSnapshot& s) { return monitor_or_null(s, s.current_monitor); }},
    {"primary_monitor", [](const gui::WindowSnapshot& s) { return monitor_or_null(s, s.primary_monitor); }},
    {"available_monitors",
     [](const gui::WindowSnapshot& s) {
       OrderedJson list = OrderedJson::array();
       for (const auto& m : s.monitors) list.push_back(monitor_json(m));
       return list;
     }},
    {"cursor_position",
     [](const gui::WindowSnapshot& s) { return s.cursor ? position_json(*s.cursor) : OrderedJson(nullptr); }},
    {"activity_name", [](const gui::WindowSnapshot&) { return OrderedJson(nullptr); }},
    {"scene_identifier", [](const gui::WindowSnapshot&) { return OrderedJson(nullptr); }},
};

// An explicit `label` names another window; otherwise the window that made the call is used.
std::string target_label(PluginCall& c) { return c.optional_text("label").value_or(c.window_label()); }

gui::WindowSnapshot snapshot(PluginServices& s, PluginCall& c) {
  auto snap = s.windows->snapshot(target_label(c));
  // An unknown label makes every snapshot-based command fail with "window not found".
  if (!snap) throw Error("window not found");
  return std::move(*snap);
}

}  // namespace

void add_window_commands(PluginTable& t, PluginServices& s) {
  auto key = [](std::string_view word) { return context::command_key("window", word); };
  // Each call takes a fresh snapshot, so one answer never mixes fields from different moments.
  // Structured bindings cannot be captured by a lambda before C++20, hence the init-capture of
  // `query`.
  for (const auto& [word, query] : kQueries) {
    t.add(key(word), {RunOn::Caller, [&s, query = query](PluginCall& c) { return query(snapshot(s, c)); }, {}});
  }
  t.add(key("monitor_from_point"), {RunOn::Caller,
                                    [&s](PluginCall& c) {
                                      double x = c.f64("x");
                                      double y = c.f64("y");
                                      gui::WindowSnapshot snap = snapshot(s, c);
                                      for (const auto& m : snap.monitors) {
                                        // Bounds are half-open: with a monitor at x 0 and width
                                        // 1920, x = 1920 falls outside it and on to a neighbour
                                        // that starts there. The first match in snapshot order
                                        // wins, and a point outside every monitor answers null.
                                        if (x >= m.position.x && x < m.position.x + m.size.width && y >= m.position.y &&
                                            y < m.position.y + m.size.height) {
                                          return monitor_json(m);
                                        }
                                      }
                                      return OrderedJson(nullptr);
                                    },
                                    {}});
  t.add(key("get_all_windows"), {RunOn::Caller,
                                 [&s](PluginCall&) {
                                   OrderedJson list = OrderedJson::array();
                                   // Ignores `label` and takes no snapshot, so this answers even
                                   // when the calling window has no snapshot.
                                   for (const auto& l : s.windows->labels()) list.push_back(l);
                                   return list;
                                 },
                                 {}});
  t.add(key("internal_toggle_maximize"), {RunOn::Caller,
                                          [&s](PluginCall& c) {
                                            // toggle_maximize reports false for an unknown label,
                                            // which is refused the same way as a failed snapshot.
                                            if (!s.windows->toggle_maximize(target_label(c)))
                                              throw Error("window not found");
                                            return OrderedJson(nullptr);
                                          },
                                          {}});
}

}  // namespace tessaverdin::app::plugins
