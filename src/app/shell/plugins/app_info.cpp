// The "app" group: what the program is (name, version, identifier, the webview engine's
// version, how it was installed) and listeners for application-level events, of which this
// desktop platform has none (they exist for mobile systems), so a registered one never fires.
#include <fmt/format.h>

#include <mutex>

#include "app/shell/plugins/router.hpp"
#include "platform/gui/webview_shell.hpp"

namespace tessaverdin::app::plugins {

void add_app_commands(PluginTable& t, PluginServices& s) {
  auto key = [](std::string_view word) { return context::command_key("app", word); };
  t.add(key("name"), {RunOn::Caller, [&s](PluginCall&) { return OrderedJson(s.ctx->config.product_name); }, {}});
  t.add(key("version"), {RunOn::Caller, [&s](PluginCall&) { return OrderedJson(s.ctx->config.version); }, {}});
  t.add(key("identifier"), {RunOn::Caller, [&s](PluginCall&) { return OrderedJson(s.ctx->config.identifier); }, {}});
  t.add(key(fmt::format("{}_version", context::kFrameworkName)),
        {RunOn::Caller, [](PluginCall&) { return OrderedJson(platform::gui::webview_engine_version()); }, {}});
  // Built from source, not installed from a package of ours.
  t.add(key("bundle_type"), {RunOn::Caller, [](PluginCall&) { return OrderedJson(nullptr); }, {}});
  t.add(key("supports_multiple_windows"), {RunOn::Caller, [](PluginCall&) { return OrderedJson(false); }, {}});

  struct Listeners {
    std::mutex lock;
    std::uint64_t next = 1;
  };
  auto listeners = std::make_shared<Listeners>();
  t.add(key("register_listener"), {RunOn::Caller,
                                   [listeners](PluginCall& c) {
                                     (void)c.text("event");
                                     std::lock_guard<std::mutex> g(listeners->lock);
                                     return OrderedJson(listeners->next++);
                                   },
                                   {}});
  t.add(key("remove_listener"), {RunOn::Caller,
                                 [](PluginCall& c) {
                                   (void)c.text("event");
                                   (void)c.u64("id");
                                   return OrderedJson(nullptr);
                                 },
                                 {}});
}

}  // namespace tessaverdin::app::plugins
