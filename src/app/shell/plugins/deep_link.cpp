// The "deep-link" plug-in: the links of the program's scheme that this launch was given. Links
// of later launches reach the page through the deep-link event (see on_second_instance).
#include "app/shell/plugins/router.hpp"

namespace tessaverdin::app::plugins {

void add_deep_link_commands(PluginTable& t, PluginServices& s) {
  t.add(context::command_key("deep-link", "get_current"), {RunOn::Caller,
                                                           [&s](PluginCall&) {
                                                             if (s.launch_links.empty()) return OrderedJson(nullptr);
                                                             OrderedJson links = OrderedJson::array();
                                                             for (const auto& l : s.launch_links) links.push_back(l);
                                                             return links;
                                                           },
                                                           {}});
}

}  // namespace tessaverdin::app::plugins
