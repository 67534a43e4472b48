// AssetTable: the embedded front end. Each entry is a file of the front end's distribution folder
// under its key ("/" + relative path), stored as one Brotli stream; entries are sorted by key so
// that a lookup is a binary search over constant data (nothing is built at start-up). The table
// also carries the SHA-256 hashes of every script (".js", ".mjs") and a per-page list of extra
// hashes, which the server adds to a page's policy.
//
// The tables themselves are C++ sources written at build time by tools/asset_gen.cpp.
#pragma once

#include <cstddef>
#include <optional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "context/csp.hpp"

namespace tessaverdin::context {

struct AssetEntry {
  std::string_view key;
  const unsigned char* data;  // one complete Brotli stream
  std::size_t size;
};

struct PageHashes {
  std::string_view key;
  std::span<const PolicyHash> hashes;
};

class AssetTable {
 public:
  // `entries` and `pages` must be sorted by key (byte order), keys unique.
  constexpr AssetTable(std::span<const AssetEntry> entries, std::span<const PolicyHash> script_hashes,
                       std::span<const PageHashes> pages)
      : entries_(entries), script_hashes_(script_hashes), pages_(pages) {}

  // The plain bytes under `key`, decoded into a new buffer; none when the key is absent or its
  // stream does not decode.
  std::optional<std::string> get(std::string_view key) const;
  bool contains(std::string_view key) const { return find(key) != nullptr; }
  // The global script hashes, then the page's own list when the page has one.
  std::vector<PolicyHash> policy_hashes(std::string_view page_key) const;

  std::span<const AssetEntry> entries() const { return entries_; }
  std::span<const PolicyHash> script_hashes() const { return script_hashes_; }

 private:
  const AssetEntry* find(std::string_view key) const;

  std::span<const AssetEntry> entries_;
  std::span<const PolicyHash> script_hashes_;
  std::span<const PageHashes> pages_;
};

// The table of the real front end (generated into the tv_context_assets library).
const AssetTable& embedded_asset_table();

// The key that a request path names: split at "/" and "\", empty and "." components dropped,
// ".." kept, joined behind one "/".
std::string asset_key(std::string_view path);

// Turns a request URL of the application's origin (`origin_prefix`, e.g. "app://localhost") into
// the path that the lookup starts from: query and fragment cut, origin removed (another origin
// gives the empty path), one trailing "/" removed, percent-decoded (invalid UTF-8 becomes U+FFFD),
// the empty path made "index.html", a leading "/" dropped.
std::string request_path(std::string_view url, std::string_view origin_prefix);

struct AssetAnswer {
  std::string key;                    // the key that was found
  std::string body;                   // plain bytes
  std::string content_type;           // from the key's ending
  std::optional<std::string> policy;  // Content-Security-Policy header, pages only
};

// Answers a request of the window: the path's key, else path + ".html", else path +
// "/index.html", else "/index.html". A table without "/index.html" may answer none.
std::optional<AssetAnswer> answer_asset_request(const AssetTable& table, std::string_view url,
                                                std::string_view origin_prefix, std::optional<std::string_view> policy);

std::string_view content_type_for(std::string_view key);

}  // namespace tessaverdin::context
