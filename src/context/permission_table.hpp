// The permission table: which commands of the platform plug-ins the embedded front end may call,
// from which window, and which URL and path scopes such a call carries to the plug-in; plus the
// run-time check that the bridge applies to every plug-in call, and the scope matchers that the
// plug-in layers use (URL globs for the HTTP client and the opener, path globs for file access).
//
// The table is made from constants in straight-line code; nothing is read from a file and nothing
// is resolved from the permission catalogue. It is built once and never changes afterwards, so it
// may be read from any thread without a lock.
#pragma once

#include <cstdint>
#include <filesystem>
#include <map>
#include <optional>
#include <string>
#include <string_view>
#include <utility>
#include <vector>

#include "common/json.hpp"
#include "context/glob.hpp"

namespace tessaverdin::context {

// The label of the program's one window (and of its one webview).
inline constexpr std::string_view kMainWindowLabel = "main";

// Name of our webview framework as it appears in its version query: the command
// "<name>_version" of the "app" group and the permissions "allow-/deny-<name>-version".
inline constexpr std::string_view kFrameworkName = "tessaverdin";

enum class ExecutionContext {
  Local,   // the program's own embedded front end
  Remote,  // any other page
};

struct CommandGrant {
  std::vector<GlobPattern> windows;   // matched against the calling window's label
  std::vector<GlobPattern> webviews;  // matched against the calling webview's label
  ExecutionContext context = ExecutionContext::Local;
  std::optional<std::uint64_t> scope_id;  // key into PermissionTable::command_scopes
};

// Scope entries as the plug-ins read them: JSON objects such as {"url": "https://*"} or
// {"path": "$HOME/Tessaverdin/**"}.
struct Scope {
  std::vector<Json> allowed;
  std::vector<Json> denied;
};

struct PermissionTable {
  // Command key ("plugin:fs|read_file") -> its grants; never an empty list.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> allowed_commands;
  // Refused even where a grant allows them.
  std::map<std::string, std::vector<CommandGrant>, std::less<>> denied_commands;
  std::map<std::uint64_t, Scope> command_scopes;
  // Plug-in name ("fs", "opener") -> the scope that applies to every command of that plug-in.
  std::map<std::string, Scope, std::less<>> global_scopes;
  // While false, the program's own commands called from the embedded front end need no grant.
  bool program_commands_under_table = false;
};

// Builds the table from its constants.
PermissionTable build_permission_table();
// The table of this program, built on first use.
const PermissionTable& permission_table();

// "plugin:" + plug-in name + "|" + command word. Built-in groups use the bare group name
// ("window"), never the catalogue key ("core:window").
std::string command_key(std::string_view plugin, std::string_view command);

// What a granted plug-in call carries to the plug-in. Pointers refer into the table.
struct PluginCallAccess {
  std::vector<const CommandGrant*> grants;   // the fitting grants, in table order
  std::vector<const Scope*> command_scopes;  // selected by the fitting grants' scope ids
  const Scope* global_scope = nullptr;       // the plug-in's global scope, if it has one
};

struct PluginCallDecision {
  std::optional<std::string> refusal;  // "Command {key} not allowed by ACL"
  PluginCallAccess access;             // meaningful only when not refused
};

// The run-time check of one plug-in call. `command_key` is the key as invoked
// ("plugin:fs|read_file"); `local_origin` says the call came from the embedded front end.
// Refused when the key is among the denied commands, or when no grant under it fits: a grant
// fits when its execution context matches the origin and one of its webview patterns matches
// `webview_label` or one of its window patterns matches `window_label`.
PluginCallDecision authorize_plugin_call(const PermissionTable& table, std::string_view command_key,
                                         std::string_view window_label, std::string_view webview_label,
                                         bool local_origin);

// Same, returning only the refusal text (none when the call may go ahead).
std::optional<std::string> check_plugin_call(const PermissionTable& table, std::string_view command_key,
                                             std::string_view window_label, std::string_view webview_label,
                                             bool local_origin);

// The check of one of the program's own commands (`root_dir` ...): from the embedded front end it
// passes while the table leaves program commands alone; from anywhere else it is looked up like a
// plug-in command and, having no key, refused with "Command {name} not allowed by ACL".
std::optional<std::string> check_program_call(const PermissionTable& table, std::string_view command_name,
                                              std::string_view window_label, std::string_view webview_label,
                                              bool local_origin);

// The answer of a plug-in command that is granted but whose layer this build does not have.
std::string plugin_unavailable_text(std::string_view command_key);

// Scope checks of the plug-ins. An entry counts when it is an object whose `member` ("url" or
// "path") is a text; anything else in a scope list is ignored. A value passes when some allowed
// entry of the command scopes or the global scope matches it and no denied entry does.

// URL patterns are globs over the whole URL as given ("https://*"); no normalisation, so a
// differently written scheme does not pass.
bool url_allowed(const PluginCallAccess& access, std::string_view url);

// Path patterns begin with a variable ("$HOME") that `vars` maps to a folder; a pattern with an
// unknown variable matches nothing. They are matched component by component: "**" stands for any
// number of components (none included, so "X/**" covers X itself), "*" and "?" stay inside one
// component. `path` must be absolute; it is first resolved (links and "." / ".." followed as far
// as the path exists, the rest normalised lexically) and each variable's folder likewise, so that
// neither ".." nor a link leads out of an allowed folder. A pattern's leading folders without a
// glob also match where they lead: a data folder that is a link to another disk stays in scope.
using PathVariables = std::map<std::string, std::filesystem::path, std::less<>>;
bool path_allowed(const PluginCallAccess& access, const std::filesystem::path& path, const PathVariables& vars);

// The pure pattern match behind path_allowed, on paths that are already resolved: `pattern`
// with its variable expanded from `vars`, against `path`.
bool path_pattern_matches(std::string_view pattern, const std::filesystem::path& path, const PathVariables& vars);

}  // namespace tessaverdin::context
