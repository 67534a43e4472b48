// AppContext: the whole built-in configuration of the desktop program, built once at start on a
// thread of its own and handed to the window layer: identity, the one window "main", the content
// security policy and the asset-protocol scope, build and bundle settings, plug-in settings,
// package information, the default window icon, the embedded assets, and the permission catalogue
// and table of the platform plug-ins. Nothing here is read from
// a file at run time.
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"
#include "common/version.hpp"
#include "context/asset_table.hpp"
#include "context/permission_catalogue.hpp"
#include "context/permission_table.hpp"

namespace tessaverdin::context {

inline constexpr const char* kProductName = "Tessaverdin";
inline constexpr const char* kVersion = kProgramVersion;
inline constexpr const char* kIdentifier = "com.tessaverdin.app";
inline constexpr const char* kDeepLinkScheme = "tessaverdin";

struct WindowConfig {
  std::string label = "main";
  std::string url = "index.html";  // a page of the embedded front end
  std::string title;
  double width = 800, height = 600;
  std::optional<double> min_width, min_height, max_width, max_height;
  std::optional<double> x, y;
  bool create = true, center = false;
  bool resizable = true, maximizable = true, minimizable = true, closable = true;
  bool decorations = true, shadow = true, visible = true, focus = true, focusable = true;
  bool fullscreen = false, maximized = false, transparent = false, always_on_top = false, always_on_bottom = false,
       visible_on_all_workspaces = false, content_protected = false, skip_taskbar = false;
  bool drag_drop_enabled = true;
  bool incognito = false, zoom_hotkeys_enabled = false, browser_extensions_enabled = false;
  bool javascript_disabled = false;
  bool allow_link_preview = true, general_autofill = true;
  bool use_https_scheme = false;
  std::optional<bool> devtools;  // not set: the platform's default (debug builds only, see the window layer)
};

struct SecurityConfig {
  std::string csp;
  bool asset_protocol_enabled = true;
  std::vector<std::string> asset_scope_allow;  // "$HOME/Tessaverdin/**"
  std::vector<std::string> asset_scope_deny;
};

struct BuildConfig {
  std::string dev_url;        // parsed and normalised when the context is built
  std::string frontend_dist;  // "../dist"
};

struct Config {
  std::string product_name;
  std::string version;
  std::string identifier;
  std::vector<WindowConfig> windows;
  SecurityConfig security;
  BuildConfig build;
  std::vector<std::string> bundle_icons;
  Json plugins = Json::object();  // "deep-link", "updater"
};

struct SemVer {
  std::uint64_t major = 0, minor = 0, patch = 0;
  bool operator==(const SemVer&) const = default;
};

struct PackageInfo {
  std::string name;
  SemVer version;
  std::string authors;
  std::string description;
  std::string crate_name;
};

struct Icon {
  std::vector<std::uint8_t> rgba;  // width * height * 4 bytes
  std::uint32_t width = 0, height = 0;
};

struct AppContext {
  Config config;
  const AssetTable* assets = nullptr;
  Icon default_window_icon;
  std::optional<Icon> tray_icon;  // left empty
  PackageInfo package_info;
  // The run-time authority: the catalogue (unused while no permission is added at run time) and
  // the table that every plug-in call of the page is checked against.
  PermissionCatalogue permission_catalogue;
  PermissionTable permission_table;
  std::optional<std::string> pattern;  // left empty
};

// Builds the whole context; the asset table is taken as it is. Throws Error when one of its two
// parses fails (they cannot with the built-in literals).
AppContext generated_context(const AssetTable& assets);
// The body of the context thread.
AppContext context_thread_main(const AssetTable& assets);

// The window record "main" of the built-in configuration.
WindowConfig main_window_config();
// "major.minor.patch" with decimal numbers and no leading zeros; throws Error.
SemVer parse_semver(std::string_view text);
// A URL of the form scheme://host[:port][/path]; returns it normalised with a path ("/" at
// least); throws Error.
std::string parse_url(std::string_view text);

// The updater endpoint of this build and whether the updater may run (it needs the public key).
std::string updater_endpoint();
bool updater_has_key(const AppContext& ctx);

// The publishable key of the authentication client (a build setting, empty when not set).
std::string_view clerk_publishable_key();

}  // namespace tessaverdin::context
