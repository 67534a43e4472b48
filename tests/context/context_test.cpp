// The built-in configuration: policy text, window record, plug-in settings, package information,
// and the asset table's lookup rules on a fixture table made by the real generator.
#include <openssl/evp.h>

#include <set>
#include <string>
#include <vector>

#include <brotli/encode.h>
#include <gtest/gtest.h>

#include "context/app_context.hpp"
#include "context/asset_table.hpp"
#include "context/csp.hpp"

namespace tessaverdin::context {
// The fixture table made by the generator. The context test compares addresses, so each call is
// expected to return the same object.
const AssetTable& fixture_asset_table();
}

using namespace tessaverdin;
using namespace tessaverdin::context;

namespace {

// Fixed origins let the policy text be compared as a golden string. Their positions matter, since
// each directive takes a different slice of the list.
OutsideOrigins test_origins() {
  return {"https://img.auth.test", "https://img.dev-auth.test", "https://ours.accounts.test",
          "https://auth.test",     "https://api.auth.test",     "https://proxy.host.test"};
}

// Splits on a whole separator and keeps empty pieces, so split("a; ; b", "; ") gives a, an empty
// string and b, and an empty input gives one empty piece; this lets the policy test catch empty
// directives.
std::vector<std::string> split(const std::string& s, const std::string& sep) {
  std::vector<std::string> out;
  std::size_t pos = 0;
  for (;;) {
    std::size_t e = s.find(sep, pos);
    out.push_back(s.substr(pos, e == std::string::npos ? std::string::npos : e - pos));
    if (e == std::string::npos) return out;
    pos = e + sep.size();
  }
}

// Recomputes a CSP hash source with OpenSSL. The 32-byte SHA-256 digest is base64-encoded to 44
// characters and wrapped as 'sha256-...', 53 characters in all, which is the length the
// script-hash test checks. b has room for the 44 characters plus the terminating zero that
// EVP_EncodeBlock adds.
std::string sha256_source(const std::string& bytes) {
  unsigned char d[EVP_MAX_MD_SIZE];
  unsigned int n = 0;
  EVP_Digest(bytes.data(), bytes.size(), d, &n, EVP_sha256(), nullptr);
  unsigned char b[64];
  int len = EVP_EncodeBlock(b, d, static_cast<int>(n));
  return "'sha256-" + std::string(reinterpret_cast<char*>(b), static_cast<std::size_t>(len)) + "'";
}

// The origin that requests are matched against; a URL with any other origin is served the start
// page.
constexpr const char* kOrigin = "app://localhost";

}  // namespace

// img-src takes the first two origins, style-src the third and fourth, script-src and frame-src
// the third to fifth, connect-src the third to sixth, and font-src only the third.
TEST(ContentSecurityPolicy, TextMatchesGoldenWithFixedOrigins) {
  EXPECT_EQ(content_security_policy(test_origins()),
            "default-src 'self' ipc: http://ipc.localhost; "
            "img-src 'self' asset: http://asset.localhost https://asset.localhost data: blob: https://img.auth.test "
            "https://img.dev-auth.test; "
            "media-src 'self' asset: http://asset.localhost https://asset.localhost blob:; "
            "style-src 'self' 'unsafe-inline' https://ours.accounts.test https://auth.test; "
            "script-src 'self' 'wasm-unsafe-eval' blob: https://ours.accounts.test https://auth.test "
            "https://api.auth.test; "
            "worker-src 'self' blob:; "
            "connect-src 'self' ipc: http://ipc.localhost asset: http://asset.localhost https://asset.localhost data: "
            "blob: https://ours.accounts.test https://auth.test https://api.auth.test https://proxy.host.test; "
            "font-src 'self' asset: http://asset.localhost https://asset.localhost data: https://ours.accounts.test; "
            "frame-src 'self' https://ours.accounts.test https://auth.test https://api.auth.test; "
            "object-src 'none'; "
            "base-uri 'self'");
}

// The built-in origins are not known here, so only the structure is checked: eleven directives
// joined by "; " in a fixed order, with no trailing or doubled separator, no double space and no
// wildcard anywhere.
TEST(ContentSecurityPolicy, BuiltInPolicyKeepsElevenDirectivesInOrderWithoutWildcards) {
  std::string csp = content_security_policy(built_in_origins());
  ASSERT_FALSE(csp.empty());
  EXPECT_NE(csp.back(), ';');
  EXPECT_EQ(csp.find(";;"), std::string::npos);
  EXPECT_EQ(csp.find("  "), std::string::npos);
  auto parts = split(csp, "; ");
  const std::vector<std::string> names = {"default-src", "img-src",    "media-src",   "style-src",
                                          "script-src",  "worker-src", "connect-src", "font-src",
                                          "frame-src",   "object-src", "base-uri"};
  ASSERT_EQ(parts.size(), names.size());
  for (std::size_t i = 0; i < names.size(); ++i) {
    // The directive name is the text before the first space of each part.
    EXPECT_EQ(parts[i].substr(0, parts[i].find(' ')), names[i]);
    EXPECT_EQ(parts[i].find(';'), std::string::npos);
  }
  EXPECT_EQ(parts[9], "object-src 'none'");
  EXPECT_EQ(parts[10], "base-uri 'self'");
  EXPECT_EQ(parts[5], "worker-src 'self' blob:");
  EXPECT_EQ(csp.find('*'), std::string::npos) << csp;
}

// Each hash goes to the end of its directive. A directive lacking 'self' gets it before the hash,
// a missing directive is appended with 'self' and the hash, and with no hashes the policy is
// unchanged.
TEST(ContentSecurityPolicy, HashesGoToTheirDirectiveAndSelfIsAddedWhereMissing) {
  std::vector<PolicyHash> hashes = {{HashKind::script, "'sha256-A'"}, {HashKind::style, "'sha256-B'"}};
  EXPECT_EQ(policy_with_hashes("script-src 'self' blob:; style-src 'unsafe-inline'; object-src 'none'", hashes),
            "script-src 'self' blob: 'sha256-A'; style-src 'unsafe-inline' 'self' 'sha256-B'; object-src 'none'");
  EXPECT_EQ(policy_with_hashes("default-src 'self'", hashes),
            "default-src 'self'; script-src 'self' 'sha256-A'; style-src 'self' 'sha256-B'");
  EXPECT_EQ(policy_with_hashes("base-uri 'self'", {}), "base-uri 'self'");
}

// The optional size and position fields must all be empty, and devtools is left unset.
TEST(BuiltInConfiguration, WindowRecordIsMainAt1280By800WithMinimum900By600) {
  WindowConfig w = main_window_config();
  EXPECT_EQ(w.label, "main");
  EXPECT_EQ(w.url, "index.html");
  EXPECT_EQ(w.title, "Tessaverdin");
  EXPECT_EQ(w.width, 1280);
  EXPECT_EQ(w.height, 800);
  EXPECT_EQ(w.min_width, 900);
  EXPECT_EQ(w.min_height, 600);
  EXPECT_FALSE(w.max_width || w.max_height || w.x || w.y);
  EXPECT_FALSE(w.center || w.fullscreen || w.maximized || w.transparent || w.always_on_top || w.skip_taskbar);
  EXPECT_TRUE(w.resizable && w.maximizable && w.minimizable && w.closable && w.decorations && w.visible);
  EXPECT_TRUE(w.drag_drop_enabled);
  EXPECT_FALSE(w.incognito || w.zoom_hotkeys_enabled || w.use_https_scheme);
  EXPECT_FALSE(w.devtools.has_value());
}

TEST(BuiltInConfiguration, ContextCarriesIdentityScopesPluginsAndPackage) {
  // context_thread_main builds the whole context on top of the given table and stores the table's
  // address, as the check at the end of this test shows.
  AppContext ctx = context_thread_main(fixture_asset_table());
  EXPECT_EQ(ctx.config.product_name, "Tessaverdin");
  EXPECT_EQ(ctx.config.version, kProgramVersion);
  EXPECT_EQ(ctx.config.identifier, "com.tessaverdin.app");
  ASSERT_EQ(ctx.config.windows.size(), 1u);
  EXPECT_EQ(ctx.config.windows[0].label, "main");
  EXPECT_EQ(ctx.config.security.csp, content_security_policy(built_in_origins()));
  EXPECT_EQ(ctx.config.security.asset_scope_allow, std::vector<std::string>{"$HOME/Tessaverdin/**"});
  EXPECT_EQ(ctx.config.build.dev_url, "http://localhost:1420/");
  EXPECT_EQ(ctx.config.build.frontend_dist, "../dist");
  EXPECT_EQ(ctx.config.bundle_icons,
            (std::vector<std::string>{"icons/32x32.png", "icons/128x128.png", "icons/128x128@2x.png", "icons/icon.icns",
                                      "icons/icon.ico"}));

  std::vector<std::string> keys;
  // The test expects exactly two plugin keys, deep-link before updater.
  for (auto it = ctx.config.plugins.begin(); it != ctx.config.plugins.end(); ++it) keys.push_back(it.key());
  EXPECT_EQ(keys, (std::vector<std::string>{"deep-link", "updater"}));
  EXPECT_EQ(to_compact(ctx.config.plugins["deep-link"]), R"({"desktop":{"schemes":["tessaverdin"]}})");
  const Json& up = ctx.config.plugins["updater"];
  ASSERT_EQ(up["endpoints"].size(), 1u);
  std::string endpoint = up["endpoints"][0].get<std::string>();
  // Only the scheme and the templated path of the endpoint are fixed; the host part between them
  // is not checked.
  EXPECT_EQ(endpoint.substr(0, 8), "https://");
  EXPECT_EQ(endpoint.substr(endpoint.find('/', 8)), "/update/{{target}}/{{arch}}/{{current_version}}");
  EXPECT_TRUE(up["pubkey"].is_string());
  // updater_has_key must agree with whether the configured pubkey is non-empty.
  EXPECT_EQ(updater_has_key(ctx), !up["pubkey"].get<std::string>().empty());

  EXPECT_EQ(ctx.package_info.name, "Tessaverdin");
  EXPECT_EQ(ctx.package_info.version, (SemVer{0, 8, 4}));
  EXPECT_EQ(ctx.package_info.description, "Local-first lecture capture: audio + slides + markers");
  EXPECT_EQ(ctx.package_info.crate_name, "tessaverdin");
  // 1024 bytes at width 16 is 16 by 16 pixels of four RGBA bytes each.
  EXPECT_EQ(ctx.default_window_icon.rgba.size(), 1024u);
  EXPECT_EQ(ctx.default_window_icon.width, 16u);
  EXPECT_EQ(ctx.assets, &fixture_asset_table());
  EXPECT_FALSE(ctx.tray_icon || ctx.pattern);
}

TEST(BuiltInConfiguration, UpdaterWithoutKeyIsReportedAsUnable) {
  // generated_context returns a context the test can change. updater_has_key reads the pubkey from
  // it each time, so the edits below change its answer.
  AppContext ctx = generated_context(fixture_asset_table());
  ctx.config.plugins["updater"]["pubkey"] = "";
  EXPECT_FALSE(updater_has_key(ctx));
  ctx.config.plugins["updater"]["pubkey"] = "dW50cnVzdGVkIGNvbW1lbnQ=";
  EXPECT_TRUE(updater_has_key(ctx));
}

// parse_semver wants exactly three dot-separated decimal numbers, with no leading zero, prefix or
// trailing space. parse_url needs a scheme that does not start with a digit, a non-empty host and
// a numeric port within the 16-bit range (99999 is not), and adds the / path when none is given.
TEST(BuiltInConfiguration, VersionAndUrlParsesRejectMalformedText) {
  EXPECT_EQ(parse_semver("0.8.4"), (SemVer{0, 8, 4}));
  EXPECT_EQ(parse_semver("10.20.300"), (SemVer{10, 20, 300}));
  for (const char* bad : {"", "0.8", "0.8.4.1", "01.8.4", "0.8.x", "0..4", "v0.8.4", "0.8.4 "}) {
    EXPECT_THROW(parse_semver(bad), Error) << bad;
  }
  EXPECT_EQ(parse_url("http://localhost:1420"), "http://localhost:1420/");
  EXPECT_EQ(parse_url("http://localhost:1420/"), "http://localhost:1420/");
  for (const char* bad :
       {"localhost:1420", "://x", "http://", "http://:80/", "http://h:99999/", "http://h:1a/", "1http://h/"}) {
    EXPECT_THROW(parse_url(bad), Error) << bad;
  }
}

// request_path drops the origin, query and fragment, one leading slash and a trailing slash, then
// percent-decodes; it gives index.html for an empty path or another origin, and bad escapes stay
// as written. asset_key then adds a leading slash, turns backslashes into slashes, collapses
// repeated slashes and removes . segments, but keeps .. as it is. For //cmaps//78-H.bcmap the path
// is /cmaps//78-H.bcmap and the key /cmaps/78-H.bcmap.
TEST(AssetTable, RequestUrlsFormKeysByTheLookupRules) {
  struct Case {
    const char* url;
    const char* path;
    const char* key;
  };
  const Case cases[] = {
      {"app://localhost", "index.html", "/index.html"},
      {"app://localhost/", "index.html", "/index.html"},
      {"app://localhost/index.html", "index.html", "/index.html"},
      {"app://localhost/assets/app-1.css?v=2#top", "assets/app-1.css", "/assets/app-1.css"},
      {"app://localhost//cmaps//78-H.bcmap", "/cmaps//78-H.bcmap", "/cmaps/78-H.bcmap"},
      {"app://localhost/cmaps\\78-H.bcmap", "cmaps\\78-H.bcmap", "/cmaps/78-H.bcmap"},
      {"app://localhost/./cmaps/./78-H.bcmap", "./cmaps/./78-H.bcmap", "/cmaps/78-H.bcmap"},
      {"app://localhost/a/../b", "a/../b", "/a/../b"},
      {"app://localhost/standard_fonts/LiberationSans%5FRegular.ttf", "standard_fonts/LiberationSans_Regular.ttf",
       "/standard_fonts/LiberationSans_Regular.ttf"},
      {"app://localhost/%zz%4", "%zz%4", "/%zz%4"},
      {"app://localhost/%ff", "\xEF\xBF\xBD", "/\xEF\xBF\xBD"},
      {"https://elsewhere.test/assets/app-1.js", "index.html", "/index.html"},
      {"app://localhost/assets/", "assets", "/assets"},
  };
  for (const auto& c : cases) {
    std::string path = request_path(c.url, kOrigin);
    EXPECT_EQ(path, c.path) << c.url;
    EXPECT_EQ(asset_key(path), c.key) << c.url;
  }
  EXPECT_EQ(asset_key(""), "/");
  EXPECT_EQ(asset_key("//./"), "/");
}

// A missing key is tried as key.html, then key/index.html, then the start page /index.html. Lookup
// is case-sensitive, so /Index.html falls to the start page, and /assets/ becomes /assets, which
// has neither form.
TEST(AssetTable, MissingKeysFallBackToHtmlThenIndexThenStartPage) {
  const AssetTable& t = fixture_asset_table();
  const std::string start = *t.get("/index.html");
  struct Case {
    const char* url;
    const char* found;
  };
  const Case cases[] = {
      {"app://localhost/about", "/about.html"},
      {"app://localhost/guide", "/guide/index.html"},
      {"app://localhost/guide/", "/guide/index.html"},
      {"app://localhost/Index.html", "/index.html"},
      {"app://localhost/assets/", "/index.html"},
      {"app://localhost/no/such/file.js", "/index.html"},
      {"app://localhost/standard_fonts/LiberationSans%2DRegular.ttf", "/standard_fonts/LiberationSans-Regular.ttf"},
      {"app://localhost//cmaps//78-H.bcmap", "/cmaps/78-H.bcmap"},
  };
  for (const auto& c : cases) {
    auto a = answer_asset_request(t, c.url, kOrigin, std::nullopt);
    ASSERT_TRUE(a) << c.url;
    EXPECT_EQ(a->key, c.found) << c.url;
    EXPECT_EQ(a->body, *t.get(c.found)) << c.url;
  }
  EXPECT_EQ(answer_asset_request(t, "app://localhost/Index.html", kOrigin, std::nullopt)->body, start);
}

// get decodes an entry to the file's bytes, embedded zero bytes included, and needs the exact key
// with its leading slash and case. The two worker files have the same bytes and point at one
// stream; the set of stream pointers is one short of the entry count, so that is the only shared
// pair.
TEST(AssetTable, EntriesDecodeToTheFilesAndEqualFilesShareOneStream) {
  const AssetTable& t = fixture_asset_table();
  EXPECT_EQ(*t.get("/assets/app-1.js"), "console.log(\"app\");\n");
  EXPECT_EQ(*t.get("/cmaps/78-H.bcmap"), std::string("\x01\x02"
                                                     "bcmap"));
  EXPECT_EQ(*t.get("/standard_fonts/LiberationSans-Regular.ttf"), std::string("ttf\0bytes", 9));
  EXPECT_FALSE(t.get("/Index.html"));
  EXPECT_FALSE(t.get("index.html"));
  const AssetEntry* a = nullptr;
  const AssetEntry* b = nullptr;
  std::set<const unsigned char*> streams;
  for (const auto& e : t.entries()) {
    if (e.key == "/pdf.worker.min.mjs") a = &e;
    if (e.key == "/assets/pdf.worker.min-2.mjs") b = &e;
    streams.insert(e.data);
  }
  ASSERT_TRUE(a && b);
  EXPECT_EQ(a->data, b->data);
  EXPECT_EQ(streams.size(), t.entries().size() - 1);
  EXPECT_EQ(*t.get("/pdf.worker.min.mjs"), *t.get("/assets/pdf.worker.min-2.mjs"));
}

// There is one hash per script entry, .js and .mjs alike, in key order. Equal files give equal
// hashes, and each text is 53 characters long, as sha256_source shows.
TEST(AssetTable, ScriptHashesCoverEveryScriptInKeyOrder) {
  const AssetTable& t = fixture_asset_table();
  std::vector<std::string> got;
  for (const auto& h : t.script_hashes()) {
    EXPECT_EQ(h.kind, HashKind::script);
    EXPECT_EQ(h.text.size(), 53u);
    got.emplace_back(h.text);
  }
  std::string worker = "export const worker = 1;\n";
  // "/assets/app-1.js" < "/assets/pdf.worker.min-2.mjs" < "/pdf.worker.min.mjs"
  EXPECT_EQ(got, (std::vector<std::string>{sha256_source("console.log(\"app\");\n"), sha256_source(worker),
                                           sha256_source(worker)}));
  // In this fixture, a page and a script get the same three policy hashes.
  auto page = t.policy_hashes("/index.html");
  auto script = t.policy_hashes("/assets/app-1.js");
  ASSERT_EQ(page.size(), 3u);
  ASSERT_EQ(script.size(), 3u);
  for (std::size_t i = 0; i < 3; ++i) EXPECT_EQ(page[i].text, script[i].text);
}

// Only an html answer gets the policy, with every script hash added to script-src. Scripts, styles
// and other files get none, and a page gets none when no base policy is given.
TEST(AssetTable, OnlyPagesCarryThePolicyWithTheScriptHashes) {
  const AssetTable& t = fixture_asset_table();
  std::string policy = "script-src 'self'; object-src 'none'";
  auto page = answer_asset_request(t, "app://localhost/", kOrigin, policy);
  ASSERT_TRUE(page && page->policy);
  std::string expected = "script-src 'self'";
  for (const auto& h : t.script_hashes()) expected += " " + std::string(h.text);
  EXPECT_EQ(*page->policy, expected + "; object-src 'none'");
  EXPECT_EQ(page->content_type, "text/html; charset=utf-8");
  for (const char* url :
       {"app://localhost/assets/app-1.js", "app://localhost/assets/app-1.css", "app://localhost/cmaps/LICENSE"}) {
    auto a = answer_asset_request(t, url, kOrigin, policy);
    ASSERT_TRUE(a);
    EXPECT_FALSE(a->policy) << url;
  }
  EXPECT_FALSE(answer_asset_request(t, "app://localhost/", kOrigin, std::nullopt)->policy);
}

// The type comes from the key's ending: .js and .mjs share the script type, files with no
// extension such as LICENSE are plain text, and an unknown ending like .bcmap is
// application/octet-stream.
TEST(AssetTable, ContentTypesFollowTheKeysEnding) {
  struct Case {
    const char* key;
    const char* type;
  };
  const Case cases[] = {
      {"/index.html", "text/html; charset=utf-8"},
      {"/assets/a.js", "text/javascript; charset=utf-8"},
      {"/pdf.worker.min.mjs", "text/javascript; charset=utf-8"},
      {"/assets/a.css", "text/css; charset=utf-8"},
      {"/tesseract/core.wasm", "application/wasm"},
      {"/standard_fonts/A.ttf", "font/ttf"},
      {"/cmaps/LICENSE", "text/plain; charset=utf-8"},
      {"/standard_fonts/LICENSE_FOXIT", "text/plain; charset=utf-8"},
      {"/cmaps/78-H.bcmap", "application/octet-stream"},
  };
  for (const auto& c : cases) EXPECT_EQ(content_type_for(c.key), c.type) << c.key;
}

// A valid stream is made with Brotli at quality 5 and window 22, then spoiled two ways: cut drops
// its last byte, and trailing adds one byte after the end. garbage is not a stream at all.
TEST(AssetTable, DamagedStreamIsTreatedAsAbsentAndFallsBack) {
  std::string plain = "<p>start</p>";
  std::vector<unsigned char> good(BrotliEncoderMaxCompressedSize(plain.size()));
  std::size_t n = good.size();
  ASSERT_TRUE(BrotliEncoderCompress(5, 22, BROTLI_MODE_GENERIC, plain.size(),
                                    reinterpret_cast<const std::uint8_t*>(plain.data()), &n, good.data()));
  good.resize(n);
  std::vector<unsigned char> cut(good.begin(), good.end() - 1);
  std::vector<unsigned char> trailing = good;
  trailing.push_back(0);
  static const unsigned char garbage[] = {0xff, 0xfe, 0x00, 0x12};
  const AssetEntry entries[] = {{"/broken.js", garbage, sizeof garbage},
                                {"/cut.css", cut.data(), cut.size()},
                                {"/index.html", good.data(), good.size()},
                                {"/trailing.css", trailing.data(), trailing.size()}};
  // A table over these four entries only, listed in key order, with empty second and third
  // arguments.
  AssetTable t(entries, {}, {});
  ASSERT_EQ(t.get("/index.html"), std::optional<std::string>(plain));
  // Each damaged entry reads as absent, so a request for it falls back to the start page instead
  // of failing.
  for (const char* key : {"/broken.js", "/cut.css", "/trailing.css"}) {
    EXPECT_FALSE(t.get(key)) << key;
    auto a = answer_asset_request(t, std::string("app://localhost") + key, kOrigin, std::nullopt);
    ASSERT_TRUE(a);
    EXPECT_EQ(a->key, "/index.html");
  }
}
