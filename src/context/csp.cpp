/*
 * Builds the window's Content-Security-Policy text from fixed local sources plus the configured
 * outside origins. It also rewrites an existing policy text so that it carries script and style
 * hashes. Both paths assemble a vector of (directive name, sources) pairs and render it with join,
 * so the directive order is the order in which the pairs were pushed.
 */
#include "context/csp.hpp"

#include <utility>

#include "context/build_settings.hpp"

namespace tessaverdin::context {

OutsideOrigins built_in_origins() {
  return {build::kAuthImageHost1, build::kAuthImageHost2, build::kAuthAccountsHost,
          build::kAuthMainDomain, build::kAuthMainHost,   build::kProxyHost};
}

namespace {

using Directive = std::pair<std::string, std::vector<std::string>>;

// Renders {("a", {"x", "y"}), ("b", {})} as "a x y; b", with one space before each source and "; "
// between directives.
std::string join(const std::vector<Directive>& ds) {
  std::string out;
  for (const auto& [name, sources] : ds) {
    if (!out.empty()) out += "; ";
    out += name;
    for (const auto& s : sources) {
      out += ' ';
      out += s;
    }
  }
  return out;
}

// Skips empty settings so that an unset origin leaves no stray blank in the text.
void add(std::vector<std::string>& v, const std::string& s) {
  if (!s.empty()) v.push_back(s);
}

}  // namespace

std::string content_security_policy(const OutsideOrigins& o) {
  std::vector<Directive> ds;
  ds.push_back({"default-src", {"'self'", "ipc:", "http://ipc.localhost"}});

  // Local schemes come first and outside origins follow in the order of the add calls, so an unset
  // origin only shortens the list.
  std::vector<std::string> img = {"'self'", "asset:", "http://asset.localhost", "https://asset.localhost",
                                  "data:",  "blob:"};
  add(img, o.auth_image_host_1);
  add(img, o.auth_image_host_2);
  ds.push_back({"img-src", img});

  ds.push_back({"media-src", {"'self'", "asset:", "http://asset.localhost", "https://asset.localhost", "blob:"}});

  std::vector<std::string> style = {"'self'", "'unsafe-inline'"};
  add(style, o.auth_accounts_host);
  add(style, o.auth_main_domain);
  ds.push_back({"style-src", style});

  std::vector<std::string> script = {"'self'", "'wasm-unsafe-eval'", "blob:"};
  add(script, o.auth_accounts_host);
  add(script, o.auth_main_domain);
  add(script, o.auth_main_host);
  ds.push_back({"script-src", script});

  ds.push_back({"worker-src", {"'self'", "blob:"}});

  std::vector<std::string> connect = {
      "'self'", "ipc:", "http://ipc.localhost", "asset:", "http://asset.localhost", "https://asset.localhost",
      "data:",  "blob:"};
  add(connect, o.auth_accounts_host);
  add(connect, o.auth_main_domain);
  add(connect, o.auth_main_host);
  add(connect, o.proxy_host);
  ds.push_back({"connect-src", connect});

  std::vector<std::string> font = {"'self'", "asset:", "http://asset.localhost", "https://asset.localhost", "data:"};
  add(font, o.auth_accounts_host);
  ds.push_back({"font-src", font});

  std::vector<std::string> frame = {"'self'"};
  add(frame, o.auth_accounts_host);
  add(frame, o.auth_main_domain);
  add(frame, o.auth_main_host);
  ds.push_back({"frame-src", frame});

  ds.push_back({"object-src", {"'none'"}});
  ds.push_back({"base-uri", {"'self'"}});
  return join(ds);
}

std::string policy_with_hashes(std::string_view policy, const std::vector<PolicyHash>& hashes) {
  // With no hashes the policy comes back byte for byte. Otherwise it is re-rendered, which
  // normalises the spacing and drops empty parts.
  if (hashes.empty()) return std::string(policy);
  std::vector<Directive> ds;
  std::size_t pos = 0;
  // Splits at ";" and then at single spaces only. A part whose first word is empty, such as the
  // one after a trailing ";", is dropped. Running until pos reaches the size takes a last part
  // that has no ";".
  while (pos <= policy.size()) {
    std::size_t end = policy.find(';', pos);
    if (end == std::string_view::npos) end = policy.size();
    std::string_view part = policy.substr(pos, end - pos);
    Directive d;
    std::size_t i = 0;
    auto word = [&]() {
      while (i < part.size() && part[i] == ' ') ++i;
      std::size_t s = i;
      while (i < part.size() && part[i] != ' ') ++i;
      return std::string(part.substr(s, i - s));
    };
    d.first = word();
    for (std::string w = word(); !w.empty(); w = word()) d.second.push_back(std::move(w));
    if (!d.first.empty()) ds.push_back(std::move(d));
    pos = end + 1;
  }
  // Returns a reference into ds, which is used only within one loop pass, because pushing a new
  // directive may move the vectors that earlier references pointed to.
  auto directive = [&](const char* name) -> std::vector<std::string>& {
    for (auto& d : ds) {
      if (d.first == name) return d.second;
    }
    ds.push_back({name, {}});
    return ds.back().second;
  };
  // "default-src 'self'" with one script hash H gains "script-src 'self' H" at the end. A second
  // script hash finds 'self' already there and only appends itself.
  for (const auto& h : hashes) {
    auto& sources = directive(h.kind == HashKind::script ? "script-src" : "style-src");
    bool has_self = false;
    for (const auto& s : sources) has_self = has_self || s == "'self'";
    if (!has_self) sources.emplace_back("'self'");
    sources.emplace_back(h.text);
  }
  return join(ds);
}

}  // namespace tessaverdin::context
