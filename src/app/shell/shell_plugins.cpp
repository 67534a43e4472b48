// The platform plug-ins as registered at start, and the deep links of a second launch.
#include <cctype>

#include "app/shell/shell.hpp"
#include "context/app_context.hpp"

namespace tessaverdin::app {

// The list is built on the first call and kept in a function-local static, so every later call
// returns the same list; the clerk entry reads the key state only at that first call.
const std::vector<PluginRegistration>& registered_plugins() {
  // The single-instance plug-in first: a second launch ends there, before any window exists.
  static const std::vector<PluginRegistration> plugins = [] {
    std::vector<PluginRegistration> p;
    p.push_back({"single-instance", Json{{"handler", "on_second_instance"}}});
    p.push_back({"deep-link", Json::object()});
    p.push_back({"opener", Json{{"open_js_links_on_click", true}}});
    p.push_back({"updater", Json::object()});
    p.push_back({"process", Json::object()});
    p.push_back({"fs", Json::object()});
    p.push_back({"dialog", Json::object()});
    p.push_back({"global-shortcut", Json{{"shortcuts", Json::array()}}});
    p.push_back({"http", Json::object()});
    p.push_back({"store", Json::object()});
    // Only whether a publishable key exists is recorded, not the key itself.
    p.push_back(
        {"clerk", Json{{"publishable_key_set", !context::clerk_publishable_key().empty()}, {"store", "clerk-store"}}});
    return p;
  }();
  return plugins;
}

std::vector<std::string> deep_links(const std::vector<std::string>& argv) {
  std::vector<std::string> out;
  const std::string scheme = context::kDeepLinkScheme;
  // Starting at 1 skips argv[0], the program's own path.
  for (std::size_t i = 1; i < argv.size(); ++i) {
    const std::string& a = argv[i];
    // The length test also keeps the index a[scheme.size()] in range. For a three-letter scheme,
    // "abc:" (4 chars) is skipped, while "abc:x" goes on to the letter check.
    if (a.size() <= scheme.size() + 1 || a[scheme.size()] != ':') continue;
    bool same = true;
    for (std::size_t k = 0; k < scheme.size(); ++k) {
      // Only the argument's letters are lowercased, and the kept link retains its original case.
      same = same && std::tolower(static_cast<unsigned char>(a[k])) == scheme[k];
    }
    if (same) out.push_back(a);
  }
  return out;
}

}  // namespace tessaverdin::app
