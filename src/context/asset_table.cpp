/*
 * Serves the embedded front end by turning a request URL into a path and then into a short list of
 * candidate keys. Each key is found by binary search in the sorted AssetTable and Brotli-decoded
 * on demand. For pages, the table's hashes are merged into the given policy. Nothing is cached, so
 * every call decodes the entry again into a new string.
 */
#include "context/asset_table.hpp"

#include <algorithm>

#include <brotli/decode.h>

#include "common/text.hpp"

namespace tessaverdin::context {

const AssetEntry* AssetTable::find(std::string_view key) const {
  // This binary search is correct only while entries_ stays sorted by key in byte order.
  // lower_bound yields the first entry not less than key, so a match must still be confirmed by
  // comparing the keys.
  auto it = std::lower_bound(entries_.begin(), entries_.end(), key,
                             [](const AssetEntry& e, std::string_view k) { return e.key < k; });
  if (it == entries_.end() || it->key != key) return nullptr;
  return &*it;
}

std::optional<std::string> AssetTable::get(std::string_view key) const {
  const AssetEntry* e = find(key);
  if (e == nullptr) return std::nullopt;
  // A new decoder is created for each call, so calls share no decoder state. It is destroyed on
  // every path after creation.
  BrotliDecoderState* st = BrotliDecoderCreateInstance(nullptr, nullptr, nullptr);
  if (st == nullptr) return std::nullopt;
  std::string out;
  std::size_t avail_in = e->size;
  const std::uint8_t* next_in = e->data;
  BrotliDecoderResult r = BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT;
  char buf[65536];
  // Each pass decodes at most 64 KiB into the stack buffer and appends what was written. The loop
  // stops on success, on an error, or when the input runs out before the stream ends, and only
  // success is accepted.
  while (r == BROTLI_DECODER_RESULT_NEEDS_MORE_OUTPUT) {
    std::size_t avail_out = sizeof buf;
    std::uint8_t* next_out = reinterpret_cast<std::uint8_t*>(buf);
    r = BrotliDecoderDecompressStream(st, &avail_in, &next_in, &avail_out, &next_out, nullptr);
    out.append(buf, sizeof buf - avail_out);
  }
  // Trailing bytes after the stream's end mean a damaged entry, like a stream cut short.
  bool ok = r == BROTLI_DECODER_RESULT_SUCCESS && avail_in == 0;
  BrotliDecoderDestroyInstance(st);
  if (!ok) return std::nullopt;
  return out;
}

std::vector<PolicyHash> AssetTable::policy_hashes(std::string_view page_key) const {
  // The global hashes come first. pages_ is scanned linearly, so every page entry with an equal
  // key appends its list.
  std::vector<PolicyHash> out(script_hashes_.begin(), script_hashes_.end());
  for (const auto& p : pages_) {
    if (p.key == page_key) out.insert(out.end(), p.hashes.begin(), p.hashes.end());
  }
  return out;
}

std::string asset_key(std::string_view path) {
  std::string key;
  std::size_t i = 0;
  // The loop runs once past the last separator so that the final component is taken. For a//./b\c
  // the components a, "", ".", b and c give "/a/b/c".
  while (i <= path.size()) {
    std::size_t j = i;
    while (j < path.size() && path[j] != '/' && path[j] != '\\') ++j;
    std::string_view comp = path.substr(i, j - i);
    if (!comp.empty() && comp != ".") {
      key += '/';
      key += comp;
    }
    i = j + 1;
  }
  return key.empty() ? "/" : key;
}

namespace {

// A "%" not followed by two hex digits stays as it is.
std::string percent_decode(std::string_view s) {
  std::string out;
  out.reserve(s.size());
  for (std::size_t i = 0; i < s.size(); ++i) {
    // Two characters must follow the "%", so a "%4" at the end of the string is copied unchanged.
    if (s[i] == '%' && i + 2 < s.size()) {
      int hi = hex_digit_value(s[i + 1]);
      int lo = hex_digit_value(s[i + 2]);
      if (hi >= 0 && lo >= 0) {
        out += static_cast<char>(hi * 16 + lo);
        i += 2;
        continue;
      }
    }
    out += s[i];
  }
  return out;
}

bool ends_with(std::string_view s, std::string_view end) {
  return s.size() >= end.size() && s.substr(s.size() - end.size()) == end;
}

}  // namespace

std::string request_path(std::string_view url, std::string_view origin_prefix) {
  std::size_t cut = url.find_first_of("?#");
  if (cut != std::string_view::npos) url = url.substr(0, cut);
  std::string_view path;
  if (url.substr(0, origin_prefix.size()) == origin_prefix) path = url.substr(origin_prefix.size());
  if (!path.empty() && path.back() == '/') path.remove_suffix(1);
  std::string decoded = lossy_utf8(percent_decode(path));
  if (decoded.empty()) return "index.html";
  if (decoded.front() == '/') decoded.erase(0, 1);
  return decoded;
}

std::string_view content_type_for(std::string_view key) {
  struct Kind {
    std::string_view ending, type;
  };
  static constexpr Kind kinds[] = {
      {".html", "text/html; charset=utf-8"},
      {".js", "text/javascript; charset=utf-8"},
      {".mjs", "text/javascript; charset=utf-8"},
      {".css", "text/css; charset=utf-8"},
      {".json", "application/json"},
      {".wasm", "application/wasm"},
      {".svg", "image/svg+xml"},
      {".png", "image/png"},
      {".ico", "image/x-icon"},
      {".ttf", "font/ttf"},
      {".woff2", "font/woff2"},
      {".woff", "font/woff"},
      {".pfb", "application/x-font-type1"},
      {".txt", "text/plain; charset=utf-8"},
  };
  // The first matching ending in table order wins. The match is case-sensitive, so ".HTML" falls
  // through to the default.
  for (const auto& k : kinds) {
    if (ends_with(key, k.ending)) return k.type;
  }
  std::size_t slash = key.rfind('/');
  std::string_view name = slash == std::string_view::npos ? key : key.substr(slash + 1);
  // Licence texts ship without an ending.
  if (name.find('.') == std::string_view::npos && name.substr(0, 7) == "LICENSE") return "text/plain; charset=utf-8";
  return "application/octet-stream";
}

std::optional<AssetAnswer> answer_asset_request(const AssetTable& table, std::string_view url,
                                                std::string_view origin_prefix,
                                                std::optional<std::string_view> policy) {
  std::string path = request_path(url, origin_prefix);
  // For path "docs" the keys tried are "/docs", "/docs.html", "/docs/index.html", then
  // "/index.html". A key whose stream fails to decode is skipped just like an absent one.
  const std::string candidates[] = {asset_key(path), asset_key(path + ".html"), asset_key(path + "/index.html"),
                                    "/index.html"};
  for (const auto& key : candidates) {
    auto body = table.get(key);
    if (!body) continue;
    AssetAnswer a;
    a.key = key;
    a.body = std::move(*body);
    a.content_type = std::string(content_type_for(key));
    // Only keys ending in ".html" get a policy, and only when the caller passes one; the table's
    // global and per-page hashes are merged into it.
    if (ends_with(key, ".html") && policy) a.policy = policy_with_hashes(*policy, table.policy_hashes(key));
    return a;
  }
  return std::nullopt;
}

}  // namespace tessaverdin::context
