// The permission table's constants, its builder, the run-time check and the scope matchers.
#include "context/permission_table.hpp"

#include <array>
#include <system_error>

#include <fmt/format.h>

namespace tessaverdin::context {

// ---------------------------------------------------------------------------------------------
// The table's constants

namespace {

struct PluginCommands {
  std::string_view plugin;
  std::vector<std::string_view> commands;
};

// The granted command words per plug-in; built-in groups under their bare names.
std::vector<PluginCommands> granted_commands() {
  // Built once; the app plug-in's version word is the framework name followed by "_version".
  static const std::string framework_version = fmt::format("{}_version", kFrameworkName);
  return {
      {"app",
       {"bundle_type", "identifier", "name", "register_listener", "remove_listener", "supports_multiple_windows",
        framework_version, "version"}},
      {"clerk", {"get_client_authorization_header", "initialize", "set_client_authorization_header"}},
      {"deep-link", {"get_current"}},
      {"dialog", {"message", "open", "save"}},
      {"event", {"emit", "emit_to", "listen", "unlisten"}},
      // "scope-app-index" and "scope-app-recursive" are scope permissions that the catalogue lists
      // among allowed commands; no command carries those names, so they grant nothing.
      {"fs",
       {"exists", "mkdir", "open", "read_dir", "read_file", "read_text_file", "read_text_file_lines",
        "read_text_file_lines_next", "scope-app-index", "scope-app-recursive", "write", "write_file"}},
      {"global-shortcut", {"register", "unregister", "unregister_all"}},
      {"http", {"fetch", "fetch_cancel", "fetch_cancel_body", "fetch_read_body", "fetch_send"}},
      {"image", {"from_bytes", "from_path", "new", "rgba", "size"}},
      {"menu",
       {"append",
        "create_default",
        "get",
        "insert",
        "is_checked",
        "is_enabled",
        "items",
        "new",
        "popup",
        "prepend",
        "remove",
        "remove_at",
        "set_accelerator",
        "set_as_app_menu",
        "set_as_help_menu_for_nsapp",
        "set_as_window_menu",
        "set_as_windows_menu_for_nsapp",
        "set_checked",
        "set_enabled",
        "set_icon",
        "set_text",
        "text"}},
      {"opener", {"open_url", "reveal_item_in_dir"}},
      {"path", {"basename", "dirname", "extname", "is_absolute", "join", "normalize", "resolve", "resolve_directory"}},
      {"process", {"exit", "restart"}},
      {"resources", {"close"}},
      {"tray",
       {"get_by_id", "new", "remove_by_id", "set_icon", "set_icon_as_template", "set_icon_with_as_template", "set_menu",
        "set_show_menu_on_left_click", "set_temp_dir_path", "set_title", "set_tooltip", "set_visible"}},
      {"updater", {"check", "download", "download_and_install", "install"}},
      {"webview", {"get_all_webviews", "internal_toggle_devtools", "webview_position", "webview_size"}},
      {"window", {"activity_name",      "available_monitors", "current_monitor", "cursor_position",
                  "get_all_windows",    "inner_position",     "inner_size",      "internal_toggle_maximize",
                  "is_always_on_top",   "is_closable",        "is_decorated",    "is_enabled",
                  "is_focused",         "is_fullscreen",      "is_maximizable",  "is_maximized",
                  "is_minimizable",     "is_minimized",       "is_resizable",    "is_visible",
                  "monitor_from_point", "outer_position",     "outer_size",      "primary_monitor",
                  "scale_factor",       "scene_identifier",   "theme",           "title"}},
  };
}

// Keys whose grants carry a command scope, with the scope ids of their grants in order (0 = a
// grant without scope). Every other key holds one grant without scope.
struct ScopedKey {
  std::string_view key;
  std::vector<std::uint64_t> scope_ids;
};
// Looked up by exact key. open_url gets two grants, one without scope and one under scope 1, while
// each HTTP command gets a single grant under its own scope.
const std::array<ScopedKey, 6> kScopedKeys = {{
    {"plugin:opener|open_url", {0, 1}},
    {"plugin:http|fetch", {2}},
    {"plugin:http|fetch_cancel", {3}},
    {"plugin:http|fetch_send", {4}},
    {"plugin:http|fetch_read_body", {5}},
    {"plugin:http|fetch_cancel_body", {6}},
}};

// A one-member allow entry {"url": pattern}, the form that url_allowed reads.
Json url_entry(std::string_view pattern) { return Json{{"url", std::string(pattern)}}; }

// Every grant that build_permission_table creates comes from here. It fits only a local-origin
// call from a window whose label matches kMainWindowLabel, and it sets no webview pattern.
CommandGrant main_window_grant(std::optional<std::uint64_t> scope_id) {
  CommandGrant g;
  auto main = GlobPattern::compile(kMainWindowLabel);
  // "main" holds no special character; compiling it cannot fail.
  g.windows.push_back(std::move(*main));
  g.context = ExecutionContext::Local;
  g.scope_id = scope_id;
  return g;
}

// Yields the plug-in name between "plugin:" and the first "|", so "plugin:http|fetch" gives
// "http". A key of any other shape gives an empty view.
std::string_view plugin_of(std::string_view key) {
  constexpr std::string_view kPrefix = "plugin:";
  if (key.substr(0, kPrefix.size()) != kPrefix) return {};
  key.remove_prefix(kPrefix.size());
  auto bar = key.find('|');
  if (bar == std::string_view::npos) return {};
  return key.substr(0, bar);
}

bool grant_fits(const CommandGrant& g, std::string_view window_label, std::string_view webview_label,
                bool local_origin) {
  // A Local grant needs a local origin; any other context needs a non-local one.
  bool context_fits = g.context == ExecutionContext::Local ? local_origin : !local_origin;
  if (!context_fits) return false;
  // Webview patterns are tried before window patterns. One match of either suffices, and a grant
  // with no patterns fits nothing.
  for (const auto& p : g.webviews) {
    if (p.matches(webview_label)) return true;
  }
  for (const auto& p : g.windows) {
    if (p.matches(window_label)) return true;
  }
  return false;
}

std::string refusal_text(std::string_view invoked) { return fmt::format("Command {} not allowed by ACL", invoked); }

}  // namespace

// Keys look like "plugin:fs|read_file"; built-in groups get the same "plugin:" prefix in front of
// their bare names.
std::string command_key(std::string_view plugin, std::string_view command) {
  return fmt::format("plugin:{}|{}", plugin, command);
}

PermissionTable build_permission_table() {
  PermissionTable t;
  for (const auto& pc : granted_commands()) {
    for (auto word : pc.commands) {
      std::string key = command_key(pc.plugin, word);
      std::vector<CommandGrant> grants;
      const ScopedKey* scoped = nullptr;
      // A linear scan over the six scoped keys; a key absent from the list gets one unscoped
      // grant.
      for (const auto& s : kScopedKeys) {
        if (s.key == key) scoped = &s;
      }
      if (scoped == nullptr) {
        grants.push_back(main_window_grant(std::nullopt));
      } else {
        for (auto id : scoped->scope_ids) {
          // A scope id of 0 marks a grant without scope, so it becomes nullopt rather than a
          // lookup of scope 0.
          grants.push_back(main_window_grant(id == 0 ? std::nullopt : std::optional<std::uint64_t>(id)));
        }
      }
      // insert_or_assign means that a word listed twice under one plug-in keeps only its last
      // grants.
      t.allowed_commands.insert_or_assign(std::move(key), std::move(grants));
    }
  }
  for (std::uint64_t id = 1; id <= 6; ++id) {
    t.command_scopes.emplace(id, Scope{{url_entry("https://*")}, {}});
  }
  // Global scopes are keyed by the plug-in name that plugin_of extracts, and they apply to every
  // granted command of that plug-in.
  t.global_scopes.emplace("fs", Scope{{Json{{"path", "$HOME/Tessaverdin/**"}}}, {}});
  t.global_scopes.emplace(
      "opener", Scope{{url_entry("mailto:*"), url_entry("tel:*"), url_entry("http://*"), url_entry("https://*")}, {}});
  // With this set to false, check_program_call lets every local-origin program command through
  // without a table lookup.
  t.program_commands_under_table = false;
  return t;
}

const PermissionTable& permission_table() {
  static const PermissionTable table = build_permission_table();
  return table;
}

PluginCallDecision authorize_plugin_call(const PermissionTable& table, std::string_view command_key,
                                         std::string_view window_label, std::string_view webview_label,
                                         bool local_origin) {
  PluginCallDecision d;
  // A denial wins before any grant is looked at.
  if (table.denied_commands.find(command_key) != table.denied_commands.end()) {
    d.refusal = refusal_text(command_key);
    return d;
  }
  auto it = table.allowed_commands.find(command_key);
  if (it != table.allowed_commands.end()) {
    for (const auto& g : it->second) {
      // Grants are kept as pointers into the table, so a decision is valid only while that table
      // lives; permission_table() lives for the whole program.
      if (grant_fits(g, window_label, webview_label, local_origin)) d.access.grants.push_back(&g);
    }
  }
  // An unknown key and a key whose grants fit neither the labels nor the origin get the same
  // refusal, such as "Command plugin:http|fetch not allowed by ACL".
  if (d.access.grants.empty()) {
    d.refusal = refusal_text(command_key);
    return d;
  }
  // Only grants that fit contribute scopes; a scope id with no entry in command_scopes adds
  // nothing.
  for (const CommandGrant* g : d.access.grants) {
    if (!g->scope_id) continue;
    auto s = table.command_scopes.find(*g->scope_id);
    if (s != table.command_scopes.end()) d.access.command_scopes.push_back(&s->second);
  }
  // For example, a fitting "plugin:fs|read_file" call gets the fs global scope and no command
  // scope.
  if (auto gs = table.global_scopes.find(plugin_of(command_key)); gs != table.global_scopes.end()) {
    d.access.global_scope = &gs->second;
  }
  return d;
}

std::optional<std::string> check_plugin_call(const PermissionTable& table, std::string_view command_key,
                                             std::string_view window_label, std::string_view webview_label,
                                             bool local_origin) {
  return authorize_plugin_call(table, command_key, window_label, webview_label, local_origin).refusal;
}

std::optional<std::string> check_program_call(const PermissionTable& table, std::string_view command_name,
                                              std::string_view window_label, std::string_view webview_label,
                                              bool local_origin) {
  // Local-origin program commands pass unchecked while program_commands_under_table is false.
  // Otherwise the command name itself is looked up as a table key, so it must equal an entry
  // exactly.
  if (local_origin && !table.program_commands_under_table) return std::nullopt;
  return check_plugin_call(table, command_name, window_label, webview_label, local_origin);
}

std::string plugin_unavailable_text(std::string_view command_key) {
  return fmt::format("plug-in command {} is not available in this build", command_key);
}

// ---------------------------------------------------------------------------------------------
// Scope matchers

namespace {

// Visits the scope entries of a granted call: command scopes first, then the global scope.
template <typename F>
void for_each_entry(const PluginCallAccess& access, bool denied, F&& f) {
  auto visit = [&](const Scope& s) {
    // The denied flag picks which list of each scope is visited.
    for (const auto& e : denied ? s.denied : s.allowed) f(e);
  };
  for (const Scope* s : access.command_scopes) visit(*s);
  if (access.global_scope) visit(*access.global_scope);
}

// Returns the entry's string member, or null when the entry is not an object or the member is
// missing or not a string. The pointer aims into the entry itself.
const std::string* entry_text(const Json& e, std::string_view member) {
  if (!e.is_object()) return nullptr;
  auto it = e.find(std::string(member));
  if (it == e.end() || !it->is_string()) return nullptr;
  return it->get_ptr<const std::string*>();
}

bool url_pattern_matches(std::string_view pattern, std::string_view url) {
  auto g = GlobPattern::compile(pattern);
  return g && g->matches(url);
}

// The components of an absolute path after the root, empty ones dropped.
std::optional<std::vector<std::string>> absolute_components(const std::filesystem::path& p) {
  if (!p.is_absolute()) return std::nullopt;
  std::vector<std::string> out;
  bool first = true;
  // Normalising first folds "." and ".." lexically, so "/a//b/../c" yields {"a", "c"}. A trailing
  // "/" leaves an empty last element, which is dropped below.
  for (const auto& part : p.lexically_normal()) {
    if (first) {  // the root "/"
      first = false;
      continue;
    }
    if (part.empty()) continue;
    out.push_back(part.native());
  }
  return out;
}

bool match_components(const std::vector<std::string>& pat, std::size_t pi, const std::vector<std::string>& path,
                      std::size_t si) {
  // Succeeds only when the pattern and the path run out together.
  if (pi == pat.size()) return si == path.size();
  // A "**" component stands for zero or more path components, tried from the shortest first. For
  // {"**", "b"} against {"a", "b"}, it first tries "b" at "a", then at "b".
  if (pat[pi] == "**") {
    for (std::size_t k = si; k <= path.size(); ++k) {
      if (match_components(pat, pi + 1, path, k)) return true;
    }
    return false;
  }
  if (si == path.size()) return false;
  // Every other component is a glob over a single component, compiled per call; an invalid one
  // matches nothing.
  auto g = GlobPattern::compile(pat[pi]);
  if (!g || !g->matches(path[si])) return false;
  return match_components(pat, pi + 1, path, si + 1);
}

}  // namespace

bool url_allowed(const PluginCallAccess& access, std::string_view url) {
  bool allowed = false;
  bool denied = false;
  for_each_entry(access, false, [&](const Json& e) {
    if (auto p = entry_text(e, "url")) allowed = allowed || url_pattern_matches(*p, url);
  });
  for_each_entry(access, true, [&](const Json& e) {
    if (auto p = entry_text(e, "url")) denied = denied || url_pattern_matches(*p, url);
  });
  // Any matching allow entry suffices, and any matching deny entry overrides all allows. With no
  // url entries at all, the URL is refused.
  return allowed && !denied;
}

namespace {

// A path pattern taken apart: the folder it starts from (its variable's folder, or "/"), as
// components taken literally, and the pattern's own components below it.
struct SplitPattern {
  std::vector<std::string> base;
  std::vector<std::string> parts;
};

std::optional<SplitPattern> split_pattern(std::string_view pattern, const PathVariables& vars) {
  // The variable's folder is taken literally: a "*" or "[" in a home folder's name is no glob.
  SplitPattern out;
  std::string_view rest;
  if (!pattern.empty() && pattern.front() == '$') {
    std::size_t end = pattern.find('/');
    std::string_view name = pattern.substr(1, end == std::string_view::npos ? std::string_view::npos : end - 1);
    auto v = vars.find(name);
    // An unknown variable, or one whose folder is not absolute, rejects the pattern.
    if (v == vars.end()) return std::nullopt;
    auto comps = absolute_components(v->second);
    if (!comps) return std::nullopt;
    out.base = std::move(*comps);
    rest = end == std::string_view::npos ? std::string_view{} : pattern.substr(end + 1);
  } else if (!pattern.empty() && pattern.front() == '/') {
    rest = pattern.substr(1);
  } else {
    // A pattern that neither starts with a variable nor is absolute matches nothing.
    return std::nullopt;
  }
  while (!rest.empty()) {
    auto slash = rest.find('/');
    auto part = rest.substr(0, slash);
    // "." and ".." in a pattern would let it climb out of its variable's folder.
    if (part == "." || part == "..") return std::nullopt;
    // Empty components from doubled slashes are skipped, just as absolute_components drops them
    // from targets.
    if (!part.empty()) out.parts.emplace_back(part);
    if (slash == std::string_view::npos) break;
    rest.remove_prefix(slash + 1);
  }
  return out;
}

bool split_pattern_matches(const SplitPattern& p, const std::vector<std::string>& target) {
  // The base must be an exact, literal prefix of the target's components; only the remainder goes
  // through the glob matcher.
  if (target.size() < p.base.size()) return false;
  for (std::size_t i = 0; i < p.base.size(); ++i) {
    if (target[i] != p.base[i]) return false;
  }
  return match_components(p.parts, 0, target, p.base.size());
}

bool is_literal_component(const std::string& part) { return part.find_first_of("*?[") == std::string::npos; }

// The pattern with the folders its literal components name resolved as the path is: a scope of
// "$HOME/Tessaverdin/**" where Tessaverdin is a link to another disk covers the folder the link
// leads to, which is where a resolved path inside it points. Only the leading components without
// a glob are resolved; the first glob and all after it stay as written.
std::optional<SplitPattern> resolve_literal_prefix(SplitPattern p) {
  std::size_t literal = 0;
  while (literal < p.parts.size() && is_literal_component(p.parts[literal])) ++literal;
  if (literal == 0) return p;
  std::filesystem::path prefix("/");
  for (const auto& c : p.base) prefix /= c;
  for (std::size_t i = 0; i < literal; ++i) prefix /= p.parts[i];
  std::error_code ec;
  // weakly_canonical resolves links in the existing part of the prefix and keeps the rest
  // lexically. For a link Tessaverdin leading to /mnt/disk/T, base becomes {"mnt", "disk", "T"}
  // and parts shrink to {"**"}.
  auto resolved = std::filesystem::weakly_canonical(prefix, ec);
  // A failure to resolve drops only this second try, not the pattern as written.
  if (ec) return std::nullopt;
  auto comps = absolute_components(resolved);
  if (!comps) return std::nullopt;
  p.base = std::move(*comps);
  p.parts.erase(p.parts.begin(), p.parts.begin() + static_cast<std::ptrdiff_t>(literal));
  return p;
}

}  // namespace

bool path_pattern_matches(std::string_view pattern, const std::filesystem::path& path, const PathVariables& vars) {
  // Unlike path_allowed, this compares the path and the variables as given, with no link
  // resolution.
  auto target = absolute_components(path);
  if (!target) return false;
  auto split = split_pattern(pattern, vars);
  return split && split_pattern_matches(*split, *target);
}

bool path_allowed(const PluginCallAccess& access, const std::filesystem::path& path, const PathVariables& vars) {
  // Relative paths are refused outright. The path is then resolved through existing links, so the
  // check sees where it really leads.
  if (!path.is_absolute()) return false;
  std::error_code ec;
  auto resolved = std::filesystem::weakly_canonical(path, ec);
  if (ec) return false;
  PathVariables resolved_vars;
  for (const auto& [name, folder] : vars) {
    // Variables whose folders are relative or fail to resolve are left out, so patterns naming
    // them match nothing.
    if (!folder.is_absolute()) continue;
    auto r = std::filesystem::weakly_canonical(folder, ec);
    if (ec) continue;
    resolved_vars.emplace(name, std::move(r));
  }
  auto target = absolute_components(resolved);
  if (!target) return false;
  // Both the pattern as written and with its literal folders resolved count: the path may name a
  // link's folder through the link or by where it leads.
  auto matches = [&](std::string_view pattern) {
    auto split = split_pattern(pattern, resolved_vars);
    if (!split) return false;
    // The written form is tried first; the literal-prefix form is resolved on the filesystem only
    // when that fails.
    if (split_pattern_matches(*split, *target)) return true;
    auto real = resolve_literal_prefix(std::move(*split));
    return real && split_pattern_matches(*real, *target);
  };
  bool allowed = false;
  bool denied = false;
  for_each_entry(access, false, [&](const Json& e) {
    if (auto p = entry_text(e, "path")) allowed = allowed || matches(*p);
  });
  for_each_entry(access, true, [&](const Json& e) {
    if (auto p = entry_text(e, "path")) denied = denied || matches(*p);
  });
  // As with URLs, deny wins over allow, and a path with no matching allow entry is refused.
  return allowed && !denied;
}

}  // namespace tessaverdin::context
