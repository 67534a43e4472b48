// The "global-shortcut" plug-in: key combinations that reach the program from any window (the
// front end's "marker from anywhere"). A registration is all or nothing: when one combination of
// a call cannot be grabbed, the ones grabbed for that call are let go again. A pressed
// combination is announced to the page with the text it was registered under.
#include <memory>
#include <vector>

#include "app/shell/plugins/router.hpp"

namespace tessaverdin::app::plugins {

namespace gui = platform::gui;

namespace {

// One registered combination: the text as the page wrote it, kept so that the pressed event can
// echo it back, and the parsed accelerator used for grabbing and comparing.
struct Registered {
  std::string text;
  gui::Accelerator accelerator;
};

using Registry = std::vector<Registered>;

// Compares parsed accelerators, not texts, and returns the first match or null.
const Registered* find(const Registry& r, const gui::Accelerator& a) {
  for (const auto& e : r) {
    if (e.accelerator == a) return &e;
  }
  return nullptr;
}

// Parses each text of `shortcuts` in order; a text the parser refuses is rejected against
// `shortcuts` with the parser's message.
std::vector<Registered> parse_all(PluginCall& c) {
  std::vector<Registered> out;
  for (auto& text : c.text_list("shortcuts")) {
    gui::Accelerator a;
    try {
      a = gui::parse_accelerator(text);
    } catch (const Error& e) {
      c.reject("shortcuts", e.text());
    }
    out.push_back({std::move(text), std::move(a)});
  }
  return out;
}

}  // namespace

void add_global_shortcut_commands(PluginTable& t, PluginServices& s) {
  auto key = [](std::string_view word) { return context::command_key("global-shortcut", word); };
  // Shared by the press handler and the three commands, so it lives as long as the longest-lived
  // of those closures.
  auto registry = std::make_shared<Registry>();
  // A press of a combination that is not in the registry sends no event.
  s.shortcuts->set_handler([&s, registry](const gui::Accelerator& a) {
    if (const Registered* r = find(*registry, a)) {
      Json payload = Json::object();
      payload["shortcut"] = r->text;
      s.events->emit(kGlobalShortcutEvent, payload);
    }
  });
  t.add(key("register"), {RunOn::Caller,
                          [&s, registry](PluginCall& c) {
                            auto wanted = parse_all(c);
                            // Checked before anything is grabbed: a combination that is already
                            // registered, or repeated within this call (["Ctrl+A", "Ctrl+A"]
                            // matches at i = 1, k = 0), throws and leaves the registry and the
                            // grabs unchanged.
                            for (std::size_t i = 0; i < wanted.size(); ++i) {
                              bool twice = find(*registry, wanted[i].accelerator) != nullptr;
                              for (std::size_t k = 0; k < i; ++k)
                                twice = twice || wanted[k].accelerator == wanted[i].accelerator;
                              if (twice) throw Error("the shortcut is already registered");
                            }
                            // `grabbed` counts the grabs that succeeded: if the third grab throws
                            // (grabbed = 2), only the first two are released before the error is
                            // passed on.
                            std::size_t grabbed = 0;
                            try {
                              for (; grabbed < wanted.size(); ++grabbed) s.shortcuts->grab(wanted[grabbed].accelerator);
                            } catch (...) {
                              for (std::size_t k = 0; k < grabbed; ++k) s.shortcuts->ungrab(wanted[k].accelerator);
                              throw;
                            }
                            // Entries join the registry only after every grab has succeeded, so a
                            // failed call adds nothing.
                            for (auto& w : wanted) registry->push_back(std::move(w));
                            return OrderedJson(nullptr);
                          },
                          {}});
  t.add(key("unregister"), {RunOn::Caller,
                            [&s, registry](PluginCall& c) {
                              // Each parsed text releases and drops its entry, and texts that were
                              // never registered are skipped without error. The break is needed
                              // because erase invalidates `it`; register's check keeps at most one
                              // entry per accelerator.
                              for (const auto& w : parse_all(c)) {
                                for (auto it = registry->begin(); it != registry->end(); ++it) {
                                  if (it->accelerator == w.accelerator) {
                                    s.shortcuts->ungrab(it->accelerator);
                                    registry->erase(it);
                                    break;
                                  }
                                }
                              }
                              return OrderedJson(nullptr);
                            },
                            {}});
  t.add(key("unregister_all"), {RunOn::Caller,
                                [&s, registry](PluginCall&) {
                                  // Releases every grab, then empties the registry, so a later
                                  // register of the same combinations is not refused as a
                                  // duplicate.
                                  for (const auto& r : *registry) s.shortcuts->ungrab(r.accelerator);
                                  registry->clear();
                                  return OrderedJson(nullptr);
                                },
                                {}});
}

}  // namespace tessaverdin::app::plugins
