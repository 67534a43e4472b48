/*
 * Builds the AppContext from constants and build settings. generated_context fills in identity,
 * the main window, the content security policy, the dev URL, bundle icons, plug-in settings,
 * package information, and the permission catalogue and table. Two of these values, the dev URL
 * and the version, pass through strict small parsers that throw Error naming the text they reject.
 * The default window icon is drawn in code rather than loaded.
 */
#include "context/app_context.hpp"

#include <utility>

#include "context/build_settings.hpp"
#include "context/csp.hpp"

namespace tessaverdin::context {

WindowConfig main_window_config() {
  WindowConfig w;
  w.label = "main";
  w.url = "index.html";
  w.title = kProductName;
  w.width = 1280;
  w.height = 800;
  w.min_width = 900;
  w.min_height = 600;
  return w;
}

SemVer parse_semver(std::string_view text) {
  SemVer v;
  // The pointers let one loop fill major, minor and patch in turn.
  std::uint64_t* parts[] = {&v.major, &v.minor, &v.patch};
  std::size_t i = 0;
  for (std::size_t k = 0; k < 3; ++k) {
    if (k > 0) {
      if (i >= text.size() || text[i] != '.') throw Error("unexpected character in version " + std::string(text));
      ++i;
    }
    std::size_t start = i;
    std::uint64_t n = 0;
    while (i < text.size() && text[i] >= '0' && text[i] <= '9') {
      // (UINT64_MAX - 9) / 10 is the largest n for which n * 10 + 9 still fits, so the check comes
      // before the multiply.
      if (n > (UINT64_MAX - 9) / 10) throw Error("version number too large in " + std::string(text));
      n = n * 10 + static_cast<std::uint64_t>(text[i] - '0');
      ++i;
    }
    if (i == start) throw Error("empty version number in " + std::string(text));
    // For example, "1.02.3" fails here on the minor part, while a lone "0" passes.
    if (i - start > 1 && text[start] == '0') throw Error("leading zero in version " + std::string(text));
    *parts[k] = n;
  }
  // Anything after the patch number is rejected, for example "1.2.3-beta".
  if (i != text.size()) throw Error("unexpected character in version " + std::string(text));
  return v;
}

std::string parse_url(std::string_view text) {
  auto bad = [&](const char* why) { return Error(std::string(why) + ": " + std::string(text)); };
  std::size_t colon = text.find("://");
  // colon == 0 means an empty scheme.
  if (colon == std::string_view::npos || colon == 0) throw bad("relative URL without a base");
  for (std::size_t i = 0; i < colon; ++i) {
    char c = text[i];
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') ||
              (i > 0 && ((c >= '0' && c <= '9') || c == '+' || c == '-' || c == '.'));
    if (!ok) throw bad("invalid scheme");
  }
  std::string_view rest = text.substr(colon + 3);
  std::size_t slash = rest.find('/');
  std::string_view authority = rest.substr(0, slash);
  std::string_view path = slash == std::string_view::npos ? "/" : rest.substr(slash);
  // The last colon in the authority separates host from port.
  std::size_t port_colon = authority.rfind(':');
  std::string_view host = authority.substr(0, port_colon);
  if (host.empty()) throw bad("empty host");
  for (char c : host) {
    if (c == ' ' || c == '@' || c == '\\' || c == '?' || c == '#') throw bad("invalid domain character");
  }
  if (port_colon != std::string_view::npos) {
    std::string_view port = authority.substr(port_colon + 1);
    // At most five digits keeps n far from overflow before the 65535 check; for example, "99999"
    // is refused there.
    if (port.empty() || port.size() > 5) throw bad("invalid port number");
    unsigned long n = 0;
    for (char c : port) {
      if (c < '0' || c > '9') throw bad("invalid port number");
      n = n * 10 + static_cast<unsigned long>(c - '0');
    }
    if (n > 65535) throw bad("invalid port number");
  }
  return std::string(text.substr(0, colon + 3)) + std::string(authority) + std::string(path);
}

std::string updater_endpoint() {
  // The {{…}} placeholders stay literal, for the updater to fill in.
  return "https://" + std::string(build::kUpdateHost) + "/update/{{target}}/{{arch}}/{{current_version}}";
}

bool updater_has_key(const AppContext& ctx) {
  const Json& u = ctx.config.plugins["updater"];
  // A missing, non-string or empty pubkey all count as no key.
  return u.contains("pubkey") && u["pubkey"].is_string() && !u["pubkey"].get<std::string>().empty();
}

std::string_view clerk_publishable_key() { return build::kClerkPublishableKey; }

namespace {

// A 16 x 16 mark: a ring in the accent colour on a transparent ground.
Icon default_icon() {
  Icon icon;
  icon.width = icon.height = 16;
  icon.rgba.resize(16 * 16 * 4);
  for (int y = 0; y < 16; ++y) {
    for (int x = 0; x < 16; ++x) {
      // Doubling the coordinates puts the centre at (7.5, 7.5) on an integer grid. Pixel (0, 0)
      // gives d = 225 + 225 = 450, above 4 × 49 = 196, so it stays empty. The ring covers
      // distances from 4 to 7 pixels, the dot distances up to 2.
      int dx2 = 2 * x - 15, dy2 = 2 * y - 15;
      int d = dx2 * dx2 + dy2 * dy2;  // four times the squared distance from the centre
      bool ring = d >= 4 * 16 && d <= 4 * 49;
      bool dot = d <= 4 * 4;
      // Pixels that are not drawn keep the zero bytes from resize and so stay fully transparent.
      std::uint8_t* p = &icon.rgba[static_cast<std::size_t>((y * 16 + x) * 4)];
      if (ring || dot) {
        p[0] = 0x5b;
        p[1] = 0x9d;
        p[2] = 0xff;
        p[3] = 0xff;
      }
    }
  }
  return icon;
}

}  // namespace

AppContext generated_context(const AssetTable& assets) {
  AppContext ctx;
  Config& c = ctx.config;
  c.product_name = kProductName;
  c.version = kVersion;
  c.identifier = kIdentifier;
  c.windows.push_back(main_window_config());

  c.security.csp = content_security_policy(built_in_origins());
  c.security.asset_protocol_enabled = true;
  c.security.asset_scope_allow = {"$HOME/Tessaverdin/**"};

  c.build.dev_url = parse_url("http://localhost:1420/");
  c.build.frontend_dist = "../dist";

  c.bundle_icons = {"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                    "icons/icon.ico"};

  c.plugins["deep-link"] = Json{{"desktop", Json{{"schemes", Json::array({kDeepLinkScheme})}}}};
  c.plugins["updater"] = Json{{"endpoints", Json::array({updater_endpoint()})}, {"pubkey", build::kUpdaterPubkey}};

  // Only a pointer is kept, so the asset table must outlive the context.
  ctx.assets = &assets;

  ctx.package_info.name = kProductName;
  ctx.package_info.version = parse_semver(kVersion);
  ctx.package_info.authors = build::kAuthor;
  ctx.package_info.description = "Local-first lecture capture: audio + slides + markers";
  ctx.package_info.crate_name = "tessaverdin";

  ctx.permission_catalogue = build_permission_catalogue();
  ctx.permission_table = build_permission_table();

  ctx.default_window_icon = default_icon();
  return ctx;
}

AppContext context_thread_main(const AssetTable& assets) { return generated_context(assets); }

}  // namespace tessaverdin::context
