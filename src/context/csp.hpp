// The content security policy of the window's pages: eleven directives in a fixed order, each
// "name source source ...", joined by "; ". Scripts are all embedded, so no public script host is
// named; the outside origins are the exact hosts of our own authentication instance and
// transcription proxy (build settings), never "*." wildcards.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaverdin::context {

struct OutsideOrigins {
  std::string auth_image_host_1;   // user images, main authentication domain
  std::string auth_image_host_2;   // user images, development domain
  std::string auth_accounts_host;  // our account instance (in place of the development wildcard)
  std::string auth_main_domain;    // the authentication service's main domain
  std::string auth_main_host;      // in place of the main-domain wildcard
  std::string proxy_host;          // the transcription proxy (in place of the hosting wildcard)
};

// The origins this build was configured with.
OutsideOrigins built_in_origins();

std::string content_security_policy(const OutsideOrigins& o);

enum class HashKind { script, style };

struct PolicyHash {
  HashKind kind;
  std::string_view text;  // "'sha256-<base64>'"
};

// Adds script hashes to "script-src" and style hashes to "style-src" (a directive gets "'self'"
// first if it lacks it and receives an entry; a missing directive is appended). The other
// directives are left as they are.
std::string policy_with_hashes(std::string_view policy, const std::vector<PolicyHash>& hashes);

}  // namespace tessaverdin::context
