#include "platform/gui/asset_protocol.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cctype>
#include <cerrno>
#include <climits>
#include <cstdlib>

#include "common/text.hpp"

namespace tessaverdin::platform::gui {

namespace {

// realpath with a null buffer allocates the result, which is copied and freed here; on failure
// errno is kept in `err` so the caller can tell a missing path from others.
std::optional<std::filesystem::path> canonical(const std::filesystem::path& p, int& err) {
  char* r = ::realpath(p.c_str(), nullptr);
  if (r == nullptr) {
    err = errno;
    return std::nullopt;
  }
  std::filesystem::path out(r);
  std::free(r);
  return out;
}

// A plain prefix test on the native strings, with a boundary check. Root "/a/b" holds "/a/b/c" but
// not "/a/bc" (the character after the prefix is 'c'). The root itself is not inside, because the
// path must be strictly longer. A root ending in '/' (such as "/") needs no separator after it.
bool inside(const std::filesystem::path& p, const std::filesystem::path& root) {
  const std::string& s = p.native();
  const std::string& r = root.native();
  if (s.size() <= r.size() || s.compare(0, r.size(), r) != 0) return false;
  return r.back() == '/' || s[r.size()] == '/';
}

}  // namespace

std::optional<std::string> asset_url_path(std::string_view url) {
  const std::string_view prefix = "asset://localhost/";
  if (url.size() < prefix.size()) return std::nullopt;
  for (std::size_t i = 0; i < prefix.size(); ++i) {
    if (std::tolower(static_cast<unsigned char>(url[i])) != prefix[i]) return std::nullopt;
  }
  std::string_view rest = url.substr(prefix.size());
  std::size_t cut = rest.find_first_of("?#");
  if (cut != std::string_view::npos) rest = rest.substr(0, cut);
  std::string out;
  for (std::size_t i = 0; i < rest.size(); ++i) {
    char c = rest[i];
    if (c == '%') {
      // A '%' needs two characters after it: with rest "%4" (size 2), i+2 is 2, so it is refused.
      if (i + 2 >= rest.size()) return std::nullopt;
      int hi = hex_digit_value(rest[i + 1]);
      int lo = hex_digit_value(rest[i + 2]);
      if (hi < 0 || lo < 0) return std::nullopt;
      c = static_cast<char>(hi * 16 + lo);
      i += 2;
    }
    // A decoded NUL is refused, because the system call would end the name there.
    if (c == '\0') return std::nullopt;
    out += c;
  }
  if (out.empty()) return std::nullopt;
  if (out.front() != '/') out.insert(out.begin(), '/');
  return out;
}

std::variant<AssetFile, AssetRefusal> open_asset(std::string_view url, const std::filesystem::path& root) {
  auto path = asset_url_path(url);
  if (!path) return AssetRefusal{400, "malformed asset URL"};
  return open_asset_path(*path, root);
}

std::variant<AssetFile, AssetRefusal> open_asset_path(std::string_view path, const std::filesystem::path& root) {
  // A NUL would cut the name short at the system call.
  if (path.empty() || path.front() != '/' || path.find('\0') != std::string_view::npos) {
    return AssetRefusal{400, "malformed asset URL"};
  }
  const std::filesystem::path requested(path);
  int err = 0;
  // The root's handle, opened once: the file is reached from it, never by its whole name again,
  // so a folder swapped for a link after the check below cannot lead out of the root.
  Folder root_dir;
  std::optional<std::filesystem::path> croot;
  // A root that cannot be opened or resolved is answered like a missing file.
  try {
    root_dir = Folder::open(root);
    croot = root_dir.real_path();
  } catch (const std::exception&) {
    return AssetRefusal{404, "no such file"};
  }
  // Every link in the request is resolved here, so the containment check below sees the real
  // target.
  auto cpath = canonical(requested, err);
  if (!cpath) {
    // The path does not exist. Only its normalized form is compared with the root, so the answer
    // is 404 inside the root and 403 outside it.
    if (err == ENOENT || err == ENOTDIR) {
      // Say "outside" rather than "missing" for paths outside the scope, so that probing
      // reveals nothing about the rest of the disk.
      std::filesystem::path lexical = requested.lexically_normal();
      return inside(lexical, *croot) ? AssetRefusal{404, "no such file"}
                                     : AssetRefusal{403, "path outside the asset scope"};
    }
    // Other failures, such as a denied folder or a link loop, are all reported as outside the
    // scope.
    return AssetRefusal{403, "path outside the asset scope"};
  }
  if (!inside(*cpath, *croot)) return AssetRefusal{403, "path outside the asset scope"};
  // Every link was resolved by the name check above; one met on the way now was planted since.
  const std::filesystem::path rel = cpath->lexically_relative(*croot);
  Folder parent;
  // For a file directly in the root, parent_path() is empty.
  if (int e = open_folder_beneath(root_dir, rel.parent_path(), parent)) {
    return e == ENOENT || e == ENOTDIR ? AssetRefusal{404, "no such file"}
                                       : AssetRefusal{403, "path outside the asset scope"};
  }
  // O_NOFOLLOW refuses a link in the last component. O_NONBLOCK keeps the open from waiting on a
  // FIFO with no writer. O_NOCTTY keeps a terminal from becoming the controlling one.
  int fd =
      ::openat(parent.descriptor(), rel.filename().c_str(), O_RDONLY | O_CLOEXEC | O_NOFOLLOW | O_NONBLOCK | O_NOCTTY);
  // Any error other than ENOENT, including the ELOOP from O_NOFOLLOW on a link, becomes 403.
  if (fd < 0) return AssetRefusal{errno == ENOENT ? 404 : 403, errno == ENOENT ? "no such file" : "not a regular file"};
  File file = adopt_descriptor(fd);
  FileStatus st = file.status();
  // The type is checked on the opened descriptor, so it describes the very file that will be read.
  if (!st.is_regular()) return AssetRefusal{403, "not a regular file"};
  // Reads should block normally from here on.
  int flags = ::fcntl(fd, F_GETFL);
  // If F_GETFL fails, the flags are left as they are.
  if (flags >= 0) ::fcntl(fd, F_SETFL, flags & ~O_NONBLOCK);
  return AssetFile{std::move(file), st.size, *cpath};
}

namespace {

// At most 19 digits: the largest such value, 9999999999999999999, still fits in uint64_t, so the
// loop cannot overflow.
bool parse_number(std::string_view s, std::uint64_t& out) {
  if (s.empty() || s.size() > 19) return false;
  out = 0;
  for (char c : s) {
    if (c < '0' || c > '9') return false;
    out = out * 10 + static_cast<std::uint64_t>(c - '0');
  }
  return true;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

}  // namespace

// Only one range is honoured. A missing, malformed or multi-range header means the whole file. For
// size 1000: "bytes=0-499" gives 0..499; "bytes=-200" gives 800..999; "bytes=900-" gives 900..999;
// "bytes=500-2000" is clamped to 500..999; "bytes=1000-" is Unsatisfiable.
std::variant<WholeFile, ByteRange, Unsatisfiable> parse_range(std::optional<std::string_view> header,
                                                              std::uint64_t size) {
  if (!header) return WholeFile{};
  std::string_view h = trim(*header);
  // The "bytes=" unit is matched case-sensitively.
  if (h.substr(0, 6) != "bytes=") return WholeFile{};
  h = trim(h.substr(6));
  if (h.find(',') != std::string_view::npos) return WholeFile{};
  std::size_t dash = h.find('-');
  if (dash == std::string_view::npos) return WholeFile{};
  std::string_view a = trim(h.substr(0, dash));
  std::string_view b = trim(h.substr(dash + 1));
  std::uint64_t first = 0, last = 0;
  if (a.empty()) {
    // A suffix: the last N bytes.
    if (!parse_number(b, last)) return WholeFile{};
    if (last == 0 || size == 0) return Unsatisfiable{};
    // A suffix longer than the file covers all of it: size 100 with "-500" gives 0..99.
    std::uint64_t n = std::min(last, size);
    return ByteRange{size - n, size - 1};
  }
  if (!parse_number(a, first)) return WholeFile{};
  if (b.empty()) {
    last = size == 0 ? 0 : size - 1;
  } else {
    if (!parse_number(b, last) || last < first) return WholeFile{};
  }
  // With size 0 every range starting at 0 lands here, because 0 >= 0.
  if (first >= size) return Unsatisfiable{};
  return ByteRange{first, std::min(last, size - 1)};
}

// The extension is lower-cased, so ".PNG" matches ".png". A file with no extension, or an unlisted
// one, gets application/octet-stream.
std::string_view asset_content_type(const std::filesystem::path& p) {
  std::string ext = p.extension().string();
  std::transform(ext.begin(), ext.end(), ext.begin(), [](unsigned char c) { return std::tolower(c); });
  struct Kind {
    std::string_view ext, type;
  };
  static constexpr Kind kinds[] = {
      {".wav", "audio/wav"},
      {".mp3", "audio/mpeg"},
      {".ogg", "audio/ogg"},
      {".oga", "audio/ogg"},
      {".opus", "audio/ogg"},
      {".flac", "audio/flac"},
      {".m4a", "audio/mp4"},
      {".aac", "audio/aac"},
      {".webm", "video/webm"},
      {".mp4", "video/mp4"},
      {".mkv", "video/x-matroska"},
      {".pdf", "application/pdf"},
      {".png", "image/png"},
      {".jpg", "image/jpeg"},
      {".jpeg", "image/jpeg"},
      {".gif", "image/gif"},
      {".svg", "image/svg+xml"},
      {".webp", "image/webp"},
      {".json", "application/json"},
      {".jsonl", "application/jsonl"},
      {".md", "text/markdown; charset=utf-8"},
      {".txt", "text/plain; charset=utf-8"},
  };
  for (const auto& k : kinds) {
    if (ext == k.ext) return k.type;
  }
  return "application/octet-stream";
}

}  // namespace tessaverdin::platform::gui
