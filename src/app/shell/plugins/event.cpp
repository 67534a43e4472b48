// The "event" group over the bridge's event channel. Every event reaches the page through that
// channel (the page's bridge client sorts them by name), so listen and unlisten only keep the
// page's registrations; emit and emit_to deliver an event of the page's own to the page.
#include <algorithm>
#include <map>
#include <mutex>

#include "app/shell/plugins/router.hpp"

namespace tessaverdin::app::plugins {

namespace {

// A name must be non-empty and hold only ASCII letters, digits, "-", "/", ":" and "_":
// "session:saved" passes, "session saved" fails.
bool valid_event_name(std::string_view name) {
  if (name.empty()) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '-' || c == '/' ||
              c == ':' || c == '_';
    if (!ok) return false;
  }
  return true;
}

// Every event command reads its name through here, so emit, emit_to, listen and unlisten all apply
// the same character rule.
std::string event_name(PluginCall& c) {
  std::string name = c.text("event");
  if (!valid_event_name(name)) {
    c.reject("event", "an event name may hold only letters, digits, \"-\", \"/\", \":\" and \"_\"");
  }
  return name;
}

// Shared by listen and unlisten through a shared_ptr; ids count up from 1 and are not handed out
// twice.
struct Registrations {
  std::mutex lock;
  std::uint64_t next = 1;
  std::map<std::uint64_t, std::string> by_id;
};

}  // namespace

void add_event_commands(PluginTable& t, PluginServices& s) {
  auto key = [](std::string_view word) { return context::command_key("event", word); };
  auto regs = std::make_shared<Registrations>();
  t.add(key("listen"), {RunOn::Caller,
                        [regs](PluginCall& c) {
                          std::string name = event_name(c);
                          std::lock_guard<std::mutex> g(regs->lock);
                          // The id is taken and the name stored under one lock, so concurrent
                          // listen calls never share an id.
                          std::uint64_t id = regs->next++;
                          regs->by_id.emplace(id, std::move(name));
                          return OrderedJson(id);
                        },
                        {}});
  // The name is checked but plays no part in removal, which goes by id alone; erasing an unknown
  // id does nothing.
  t.add(key("unlisten"), {RunOn::Caller,
                          [regs](PluginCall& c) {
                            (void)event_name(c);
                            std::uint64_t id = c.u64("eventId");
                            std::lock_guard<std::mutex> g(regs->lock);
                            regs->by_id.erase(id);
                            return OrderedJson(nullptr);
                          },
                          {}});
  t.add(key("emit"), {RunOn::Caller,
                      [&s](PluginCall& c) {
                        std::string name = event_name(c);
                        const Json* payload = c.optional_any("payload");
                        // A missing payload is sent as JSON null.
                        s.events->emit(name, payload != nullptr ? *payload : Json(nullptr));
                        return OrderedJson(nullptr);
                      },
                      {}});
  t.add(key("emit_to"), {RunOn::Caller,
                         [&s](PluginCall& c) {
                           std::string target = c.text("target");
                           std::string name = event_name(c);
                           const Json* payload = c.optional_any("payload");
                           auto labels = s.windows->labels();
                           // The target has to be the label of a window that exists now, or the
                           // call fails with "window not found".
                           if (std::find(labels.begin(), labels.end(), target) == labels.end()) {
                             throw Error("window not found");
                           }
                           // After the check, the event goes out through the same events->emit
                           // call as emit, with the name and payload only.
                           s.events->emit(name, payload != nullptr ? *payload : Json(nullptr));
                           return OrderedJson(nullptr);
                         },
                         {}});
}

}  // namespace tessaverdin::app::plugins
