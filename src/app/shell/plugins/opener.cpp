// The "opener" plug-in: open an address with the system's handler when the opener's scopes allow
// it, and show an item of the data root in the file manager. Both start programs of the desktop,
// so they run on the worker.
#include "app/shell/plugins/router.hpp"
#include "connectors/reveal.hpp"

namespace tessaverdin::app::plugins {

void add_opener_commands(PluginTable& t, PluginServices& s) {
  t.add(context::command_key("opener", "open_url"),
        {RunOn::Worker,
         [&s](PluginCall& c) {
           std::string url = c.text("url");
           if (c.optional_text("with")) throw Error("opening an address with a chosen program is not supported");
           if (!context::url_allowed(c.access(), url)) throw Error("the opener's scope does not allow this address");
           connectors::launch_url(url, *s.launcher);
           return OrderedJson(nullptr);
         },
         {}});
  t.add(context::command_key("opener", "reveal_item_in_dir"), {RunOn::Worker,
                                                               [&s](PluginCall& c) {
                                                                 connectors::reveal_item(c.text("path"), *s.launcher);
                                                                 return OrderedJson(nullptr);
                                                               },
                                                               {}});
}

}  // namespace tessaverdin::app::plugins
