// The "process" plug-in: end the program with a status, the way closing its window does, or
// start it again with the same arguments.
#include "app/shell/plugins/router.hpp"

namespace tessaverdin::app::plugins {

void add_process_commands(PluginTable& t, PluginServices& s) {
  t.add(context::command_key("process", "exit"), {RunOn::Caller,
                                                  [&s](PluginCall& c) {
                                                    int code = c.optional_i32("code").value_or(0);
                                                    s.exit_process(code);
                                                    return OrderedJson(nullptr);
                                                  },
                                                  {}});
  t.add(context::command_key("process", "restart"), {RunOn::Caller,
                                                     [&s](PluginCall&) {
                                                       s.restart_process();
                                                       return OrderedJson(nullptr);
                                                     },
                                                     {}});
}

}  // namespace tessaverdin::app::plugins
