// The `asset` scheme's rules, kept apart from the window so that they can be tested alone: which
// URL names which file (only regular files inside the data root, after every link is resolved)
// and which byte range a Range header asks for.
//
// URL form: asset://localhost/<absolute path>, the path percent-encoded as a whole
// ("%2Fhome%2Fu%2FTessaverdin%2Fa.wav") or with plain slashes.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <variant>

#include "platform/file.hpp"

namespace tessaverdin::platform::gui {

inline constexpr std::string_view kAssetScheme = "asset";

struct AssetRefusal {
  int status;        // 400, 403 or 404
  std::string text;  // short reason, sent as the body
};

struct AssetFile {
  File file;  // open for reading
  std::uint64_t size;
  std::filesystem::path path;  // canonical
};

// Decodes the URL's path: none for a malformed URL (another scheme or host, a broken escape, an
// embedded NUL, a relative path).
std::optional<std::string> asset_url_path(std::string_view url);

// Opens the file that `url` names when it lies inside the canonical `root` (whole components).
// The check is made on the name with every link resolved, and the file is then reached from an
// open handle of the root following no link, so a folder swapped for a link in between is
// refused rather than followed out of the root.
std::variant<AssetFile, AssetRefusal> open_asset(std::string_view url, const std::filesystem::path& root);

// The same for a path already decoded; it must be absolute and hold no NUL (else 400).
std::variant<AssetFile, AssetRefusal> open_asset_path(std::string_view path, const std::filesystem::path& root);

struct ByteRange {
  std::uint64_t first, last;  // inclusive
};
struct WholeFile {};
struct Unsatisfiable {};

// The one range that a "Range" header value asks of a file of `size` bytes. A missing, malformed
// or multi-range header asks for the whole file; a range that starts past the end is unsatisfiable.
std::variant<WholeFile, ByteRange, Unsatisfiable> parse_range(std::optional<std::string_view> header,
                                                              std::uint64_t size);

// A content type from the file name's ending (audio, video, PDF, images, text, JSON).
std::string_view asset_content_type(const std::filesystem::path& p);

}  // namespace tessaverdin::platform::gui
