/*
 * Guards the two ways out to the desktop shell. reveal_in_folder and reveal_item canonicalise both
 * the given path and the data root with realpath and refuse anything outside the root.
 * open_external_url accepts only an exact match against the allow-list before calling launch_url.
 * The ShellLauncher passed in does the actual showing or opening, and its Error is rewrapped as
 * "reveal: …" or "start: …".
 */
#include "connectors/reveal.hpp"

#include <cerrno>
#include <cstdlib>
#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "platform/file.hpp"
#include "store/config.hpp"

namespace tessaverdin::connectors {

namespace fs = std::filesystem;

namespace {

// The system's own resolution, so that every failure carries its errno ("" is ENOENT, as the
// system has it). A path with a NUL byte cannot name a file.
int resolve(std::string_view path, fs::path& out) {
  // realpath reads a C string, so an embedded NUL would make the system see a shorter path.
  if (path.find('\0') != std::string_view::npos) return EINVAL;
  std::string p(path);
  // With a null buffer, realpath allocates the result, which is released with free below.
  char* r = ::realpath(p.c_str(), nullptr);
  // errno is read at once, before any other call can change it.
  if (r == nullptr) return errno;
  out = r;
  std::free(r);
  return 0;
}

}  // namespace

const std::array<std::string, 3>& allow_listed_pages() {
  // Built on the first call as a function-local static.
  static const std::array<std::string, 3> pages = {
      std::string(TV_OFFICE_SUITE_DOWNLOAD_PAGE),
      std::string(TV_MODEL_REPOSITORY_URL) + "/tree/main",
      std::string(TV_PDF_SIGNING_PAGE_URL),
  };
  return pages;
}

namespace {

// The canonical form of `path` when it lies inside the canonical data root.
fs::path inside_data_root(std::string_view path) {
  fs::path canonical;
  if (int err = resolve(path, canonical)) {
    throw Error(fmt::format("canonicalize {}: {}", path, os_error_text(err)));
  }
  fs::path canonical_root;
  // Both sides are canonicalised, so links or ".." on either side cannot make a path appear inside
  // or outside the root.
  if (int err = resolve(store::data_root().native(), canonical_root)) {
    throw Error(fmt::format("canonicalize root: {}", os_error_text(err)));
  }
  if (!platform::path_is_inside(canonical, canonical_root)) throw Error("path is outside Tessaverdin root");
  return canonical;
}

template <typename Show>
void reveal(Show show) {
  try {
    show();
  } catch (const Error& e) {
    // Only Error is rewrapped; any other exception passes through unchanged.
    throw Error::showing_cause("reveal", e);
  }
}

}  // namespace

void reveal_in_folder(std::string_view path, platform::ShellLauncher& launcher) {
  fs::path canonical = inside_data_root(path);
  std::error_code ec;
  // If is_directory fails, for example because the path was removed meanwhile, is_folder stays
  // false and show_item is used.
  bool is_folder = fs::is_directory(canonical, ec);
  reveal([&] {
    if (is_folder) {
      launcher.show_folder(canonical);
    } else {
      launcher.show_item(canonical);
    }
  });
}

void reveal_item(std::string_view path, platform::ShellLauncher& launcher) {
  fs::path canonical = inside_data_root(path);
  reveal([&] { launcher.show_item(canonical); });
}

void open_external_url(std::string_view url, platform::ShellLauncher& launcher) {
  bool listed = false;
  // The comparison is exact, so a trailing slash or a query makes a URL unlisted.
  for (const auto& page : allow_listed_pages()) listed = listed || page == url;
  if (!listed) throw Error(fmt::format("URL not in allow-list: {}", url));
  launch_url(url, launcher);
}

void launch_url(std::string_view url, platform::ShellLauncher& launcher) {
  try {
    launcher.open_url(url);
  } catch (const Error& e) {
    throw Error::showing_cause("start", e);
  }
}

}  // namespace tessaverdin::connectors
