// File helpers. `atomic_replace` is the only way a whole file is rewritten: the new content goes
// to a temporary file in the same folder, is fsynced, then renamed over the target, so a crash
// leaves either the old file or the new one, never a mix.
#pragma once

#include <cstddef>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>

namespace tessaverdin {

// Replaces `target` with `bytes`. An existing target keeps its permission bits; a new one gets
// 0644 (less the umask). A link in the target's place is itself replaced, never followed, so the
// bytes always land in the target's folder and the linked file is left alone. Anything else that
// is not a regular file (a FIFO, a device, a folder) is refused with the OS text (EINVAL, EISDIR
// for a folder) and stays as it was. On failure the old file is untouched, the temporary file
// removed, and an Error with the OS text is thrown.
void atomic_replace(const std::filesystem::path& target, std::string_view bytes);

// Reads a whole file; only a regular file is opened (a FIFO or device is refused with the OS
// text, EINVAL, EISDIR for a folder, without blocking). Other failures throw an Error with the
// OS text ("{strerror} (os error {n})"). `max_bytes`: refuse (EFBIG) a file larger than this.
std::string read_regular_file(const std::filesystem::path& p,
                              std::optional<std::size_t> max_bytes = std::nullopt);

// Reads everything left in `fd` (a file the caller opened and still owns). `max_bytes`: refuse
// (EFBIG) more than this.
std::string read_all(int fd, std::optional<std::size_t> max_bytes = std::nullopt);

// Writes the whole buffer, retrying short writes and EINTR; returns 0 or the failing errno.
int write_all(int fd, std::string_view bytes) noexcept;

// Opens `path` (flags as for open(2), O_CLOEXEC added) and refuses anything but a regular file
// without blocking on a FIFO: Error "not a regular file", or the OS text. With O_NOFOLLOW in
// `flags` a link in the last component is refused with Error "file is a link" (for files that
// are appended to or changed in place, where following the link would write elsewhere).
int open_regular(const std::filesystem::path& path, int flags, unsigned mode = 0);

// Opens `path` write-only as an empty regular file, created or truncated, for a file that is
// rewritten whole. A link in its place is removed and a file of our own created instead, so
// nothing is written where the link leads; a FIFO, device or folder there is refused as by
// `open_regular`, without blocking.
int create_regular(const std::filesystem::path& path, unsigned mode = 0644);

// Whole-component prefix test on already resolved paths: "/a/b/c" and "/a/b" are inside "/a/b",
// "/a/bc" is not.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// fsync of a folder, so that a rename or create inside it is durable. Errors are ignored.
void sync_dir(const std::filesystem::path& dir) noexcept;

}  // namespace tessaverdin
