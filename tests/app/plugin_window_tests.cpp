// The window group's answers in the page's shapes from one snapshot, and global shortcuts:
// registration all or nothing, taken combinations refused, a press announced under the text it
// was registered with.
#include "app/plugin_fixture.hpp"

using namespace tessaverdin;
using namespace tessaverdin::testing;
namespace gui = tessaverdin::platform::gui;

namespace {

// Fills the fake window's snapshot before each test, so every query below answers from these fixed
// values.
class WindowPlugin : public PluginTest {
 protected:
  WindowPlugin() {
    auto& w = windows.window;
    w.title = "Tessaverdin";
    // Inner and outer differ by 20 px in y and 40 px in height; the queries must keep the two
    // pairs apart.
    w.inner_position = {10, 40};
    w.outer_position = {10, 20};
    w.inner_size = {2560, 1600};
    w.outer_size = {2560, 1640};
    // An integer scale here is answered as the float "2.0".
    w.scale_factor = 2;
    w.focused = w.visible = w.resizable = w.decorated = w.closable = w.maximizable = w.minimizable = w.enabled = true;
    w.theme = "dark";
    // The fields map to name, position, size, work-area position, work-area size and scale, as the
    // current_monitor answer below shows; the second monitor has no name and starts at x=2560.
    gui::MonitorInfo a{"DP-1", {0, 0}, {2560, 1600}, {0, 32}, {2560, 1568}, 2};
    gui::MonitorInfo b{std::nullopt, {2560, 0}, {1920, 1080}, {2560, 0}, {1920, 1080}, 1};
    w.monitors = {a, b};
    // Index into `monitors`, so current_monitor answers DP-1.
    w.current_monitor = 0;
    w.cursor = gui::PixelPosition{100, 200};
  }
};

// Adds no members; the fixture's `grabber` stands in for the system's shortcut grab.
class GlobalShortcuts : public PluginTest {};

}  // namespace

// Answers are compared as exact text, so key order and number format matter ("2.0", not "2");
// primary_monitor answers null here.
TEST_F(WindowPlugin, QueriesAnswerFromTheSnapshotInThePagesShapes) {
  struct Case {
    const char* cmd;
    const char* answer;
  };
  const Case cases[] = {
      {"title", R"("Tessaverdin")"},
      {"inner_size", R"({"width":2560,"height":1600})"},
      {"outer_size", R"({"width":2560,"height":1640})"},
      {"inner_position", R"({"x":10,"y":40})"},
      {"outer_position", R"({"x":10,"y":20})"},
      {"scale_factor", "2.0"},
      {"is_focused", "true"},
      {"is_maximized", "false"},
      {"is_minimized", "false"},
      {"is_fullscreen", "false"},
      {"is_always_on_top", "false"},
      {"is_visible", "true"},
      {"theme", R"("dark")"},
      {"current_monitor",
       R"({"name":"DP-1","size":{"width":2560,"height":1600},"position":{"x":0,"y":0},)"
       R"("workArea":{"position":{"x":0,"y":32},"size":{"width":2560,"height":1568}},"scaleFactor":2.0})"},
      {"primary_monitor", "null"},
      {"cursor_position", R"({"x":100,"y":200})"},
      {"get_all_windows", R"(["main"])"},
      {"activity_name", "null"},
      {"scene_identifier", "null"},
  };
  for (const auto& c : cases) {
    PluginAnswer a = call(std::string("plugin:window|") + c.cmd);
    EXPECT_TRUE(a.ok) << c.cmd << ": " << a.text;
    EXPECT_EQ(a.text, c.answer) << c.cmd;
  }
  EXPECT_EQ(call("plugin:window|available_monitors").json().size(), 2u);
  // x=3000 falls on the second monitor (2560 to 4479), whose name is null; a fractional y is
  // accepted.
  EXPECT_EQ(call("plugin:window|monitor_from_point", Json{{"x", 3000}, {"y", 10.5}}).json()["name"], Json(nullptr));
  // x=2559 is the last column of DP-1, which spans 0 to 2559.
  EXPECT_EQ(call("plugin:window|monitor_from_point", Json{{"x", 2559}, {"y", 0}}).json()["name"], Json("DP-1"));
  // x=-1 lies on no monitor, so the whole answer is null.
  EXPECT_EQ(call("plugin:window|monitor_from_point", Json{{"x", -1}, {"y", 0}}).text, "null");
  // Only the label "main" names a window.
  EXPECT_EQ(refusal("plugin:window|title", Json{{"label", "settings"}}), "window not found");
  EXPECT_EQ(refusal("plugin:window|monitor_from_point", Json{{"x", "left"}, {"y", 0}}),
            "invalid args `x` for command `monitor_from_point`: invalid type: string \"left\", expected f64");
  // Toggling maximize changes the snapshot, so the next query sees it.
  EXPECT_TRUE(call("plugin:window|internal_toggle_maximize", Json{{"label", "main"}}).ok);
  EXPECT_EQ(call("plugin:window|is_maximized").text, "true");
}

TEST_F(GlobalShortcuts, ARegistrationIsAllOrNothingAndAPressIsAnnounced) {
  // Alt+F4 is marked as taken by another program, so the pair containing it is refused and neither
  // combination is grabbed.
  grabber.taken = {gui::parse_accelerator("Alt+F4")};
  EXPECT_EQ(refusal("plugin:global-shortcut|register", Json{{"shortcuts", {"CommandOrControl+Shift+M", "Alt+F4"}}}),
            "the shortcut is already taken by another program");
  EXPECT_TRUE(grabber.grabbed.empty());
  EXPECT_TRUE(call("plugin:global-shortcut|register", Json{{"shortcuts", {"CommandOrControl+Shift+M"}}}).ok);
  ASSERT_EQ(grabber.grabbed.size(), 1u);
  // The same combination written differently is the same shortcut.
  EXPECT_EQ(refusal("plugin:global-shortcut|register", Json{{"shortcuts", {"shift+ctrl+m"}}}),
            "the shortcut is already registered");
  // An unknown part such as "Hyper" refuses the whole registration.
  EXPECT_EQ(refusal("plugin:global-shortcut|register", Json{{"shortcuts", {"Ctrl+Hyper+M"}}}),
            "invalid args `shortcuts` for command `register`: invalid shortcut: unknown key name");
  // The press is written differently from the registration, yet the announced payload keeps the
  // text as it was registered.
  grabber.press(gui::parse_accelerator("Control+Shift+M"));
  auto ev = events.events();
  ASSERT_EQ(ev.size(), 1u);
  EXPECT_EQ(ev[0].name, "global-shortcut://pressed");
  EXPECT_EQ(ev[0].payload, (Json{{"shortcut", "CommandOrControl+Shift+M"}}));

  EXPECT_TRUE(call("plugin:global-shortcut|register", Json{{"shortcuts", {"F9"}}}).ok);
  // Unregistering a combination that was never registered (F10) alongside a registered one still
  // succeeds; only F9 stays grabbed.
  EXPECT_TRUE(call("plugin:global-shortcut|unregister", Json{{"shortcuts", {"ctrl+shift+M", "F10"}}}).ok);
  ASSERT_EQ(grabber.grabbed.size(), 1u);
  EXPECT_EQ(grabber.grabbed[0].key, "F9");
  // A press of the released combination is no longer announced.
  grabber.press(gui::parse_accelerator("Control+Shift+M"));
  EXPECT_EQ(events.events().size(), 1u);
  EXPECT_TRUE(call("plugin:global-shortcut|unregister_all").ok);
  EXPECT_TRUE(grabber.grabbed.empty());
}
