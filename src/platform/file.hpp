// Files and folders: one owned descriptor type (File) and the primitives every other folder
// builds on. Nothing outside src/platform opens, reads, writes or renames a file on its own, so
// for file contents this header is the seam a port to another system replaces.
//
// Not every folder step goes through here yet: outside src/platform, std::filesystem still
// creates folders (create_directories: the data root, course folders, .index, .models, AI-host
// configuration folders, conversion sub-folders), removes (remove_all of a deleted session, a
// private work folder, the search index or an old generation of it; remove of a take's new file
// that failed to start, of a deleted model), lists (the index generations, the models folder)
// and asks about paths (status, canonical). A port, or a fault-injecting test seam, has to cover
// those calls as well until they move behind this layer. The build-time generators under
// src/context are programs of their own and use iostreams.
//
// Rules that hold for every open here: the descriptor is close-on-exec, and no open ever waits
// for the other end of a FIFO (a FIFO, device or folder where a file is wanted is refused at
// once). OS failures read "{strerror} (os error {n})" (common/error.hpp).
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaverdin::platform {

// What a path names.
enum class FileType { missing, regular, directory, link, other };

// Which file this is and when it last changed, to the nanosecond: equal values mean the same,
// unchanged file (a replacement, or a folder removed and made again, has another inode or change
// time, even at the same size).
struct FileIdentity {
  std::uint64_t device = 0, inode = 0, size = 0;
  std::int64_t mtime_seconds = 0, mtime_nanoseconds = 0, ctime_seconds = 0, ctime_nanoseconds = 0;
  bool operator==(const FileIdentity&) const = default;
};

struct FileStatus {
  FileType type = FileType::missing;
  std::uint64_t size = 0;
  std::int64_t mtime_seconds = 0;  // modification time, whole seconds since the epoch
  unsigned permissions = 0;        // the mode's permission bits (07777)
  // With the size and modification time, which file this is and when it last changed (identity()).
  std::uint64_t device = 0, inode = 0;
  std::int64_t mtime_nanoseconds = 0;                     // the part of the modification time below one second
  std::int64_t ctime_seconds = 0, ctime_nanoseconds = 0;  // status change time
  int error = 0;                                          // errno when it could not be examined (ENOENT: nothing there)

  bool exists() const noexcept { return error == 0; }
  bool is_regular() const noexcept { return type == FileType::regular; }
  bool is_directory() const noexcept { return type == FileType::directory; }
  bool is_link() const noexcept { return type == FileType::link; }
  FileIdentity identity() const noexcept {
    return {device, inode, size, mtime_seconds, mtime_nanoseconds, ctime_seconds, ctime_nanoseconds};
  }
};
// Links followed.
FileStatus status(const std::filesystem::path& p) noexcept;
// The entry itself (a link reads as FileType::link).
FileStatus link_status(const std::filesystem::path& p) noexcept;

// The outcome of one read or write: bytes moved, and errno when it stopped on an error.
struct IoResult {
  std::size_t bytes = 0;
  int error = 0;
};

// An open file, closed when the object ends. Every operation retries EINTR.
class File {
 public:
  File() noexcept = default;
  File(File&& other) noexcept;
  File& operator=(File&& other) noexcept;
  File(const File&) = delete;
  File& operator=(const File&) = delete;
  ~File();

  bool is_open() const noexcept { return fd_ >= 0; }
  // Closes now; 0 or the errno of a failed close (a write that never reached the disk).
  int close() noexcept;

  // Up to `n` bytes at the current position; 0 bytes at the end. A file opened without
  // blocking (a standard stream) reports EAGAIN as its error.
  IoResult read_some(void* buf, std::size_t n) noexcept;
  // `n` bytes at `offset` unless the file ends first (then fewer, error 0).
  IoResult read_at(std::uint64_t offset, void* buf, std::size_t n) const noexcept;
  // The rest of the file from the current position, appended to `out`; EFBIG when `out` would
  // pass `max_bytes`. Reads straight into `out`, with no buffer in between.
  int read_rest(std::string& out, std::optional<std::size_t> max_bytes = std::nullopt);
  // All of `bytes` at the current position (or at the end, for an append); 0 or errno.
  int write_all(std::string_view bytes) noexcept;
  // All of `bytes` at `offset` unless an error stops it (or the file takes no more: fewer bytes,
  // error 0).
  IoResult write_at(std::uint64_t offset, std::string_view bytes) noexcept;
  // Moves the position like fseek (SEEK_SET, SEEK_CUR, SEEK_END); the new position, or -errno.
  std::int64_t seek(std::int64_t offset, int whence) noexcept;
  int sync() noexcept;
  int truncate(std::uint64_t size) noexcept;
  // The open file's own status (never a link).
  FileStatus status() const noexcept;
  // Its size now; throws Error with the OS text when it cannot be examined.
  std::uint64_t size() const;
  // An exclusive advisory lock held until the file is closed: 0, EWOULDBLOCK when another
  // holder has it, or another errno.
  int try_lock_exclusive() noexcept;
  // Copies the rest of `from` to this file's position; 0 or errno.
  int copy_from(File& from) noexcept;

  // The descriptor itself, for the platform layer's own calls (poll, spawn actions).
  int descriptor() const noexcept { return fd_; }
  // Gives the descriptor up to a library that closes it itself; this File is closed after.
  int release() noexcept {
    int fd = fd_;
    fd_ = -1;
    return fd;
  }

 private:
  friend class FileOpener;
  explicit File(int fd) noexcept : fd_(fd) {}
  int fd_ = -1;
};

// A File owning `fd`, for descriptors the platform layer makes itself (pipes).
File adopt_descriptor(int fd) noexcept;

// How open_regular opens a file that must be a regular one.
enum class OpenMode {
  read,    // read only; links followed
  update,  // read and write in place; a link is refused ("file is a link")
  append,  // write only at the end, created when missing; a link is refused ("file is a link")
};
// Throws Error "not a regular file" for a FIFO, device or folder, "file is a link" where the
// mode refuses one, or the OS text.
File open_regular(const std::filesystem::path& path, OpenMode mode, unsigned permissions = 0644);
// The general form, for callers whose way of opening comes from elsewhere (the front end's file
// access). At least one of read and write (append implies write).
struct OpenFlags {
  bool read = false;
  bool write = false;
  bool append = false;      // every write at the end
  bool create = false;      // created when missing
  bool exclusive = false;   // must not exist yet (implies create)
  bool truncate = false;    // emptied once it is known to be a regular file
  bool follow_link = true;  // false: a link in the last component is refused ("file is a link")
};
File open_regular(const std::filesystem::path& path, const OpenFlags& flags, unsigned permissions = 0644);

// Opens `path` write-only as an empty regular file, created or truncated, for a file that is
// rewritten whole. A link in its place is removed and a file of our own created instead, so
// nothing is written where the link leads; a FIFO, device or folder there is refused as by
// open_regular.
File create_regular(const std::filesystem::path& path, unsigned permissions = 0644);
// A new file that must not exist yet (an exclusive create); throws Error with the OS text
// (EEXIST when something is there, whatever it is).
File create_new(const std::filesystem::path& path, unsigned permissions = 0644);
// The same, giving the errno instead of throwing.
int create_new(const std::filesystem::path& path, File& out, unsigned permissions = 0644) noexcept;
// The file of a cross-process lock: opened read and write, created (0644) when missing; a link
// in its place is refused (ELOOP). 0 or errno.
int open_lock_file(const std::filesystem::path& path, File& out) noexcept;

// Reads a whole file; only a regular file is opened (a FIFO, device or folder is refused with
// the OS text EINVAL, EISDIR for a folder, without blocking). `max_bytes`: refuse (EFBIG) a
// larger file, without reading past the cap. Throws Error with the OS text.
std::string read_regular_file(const std::filesystem::path& p, std::optional<std::size_t> max_bytes = std::nullopt);
// Opens a regular file for reading as read_regular_file does (the same refusals and texts), for
// a reader that takes it a block at a time.
File open_for_reading(const std::filesystem::path& p);

// Replaces `target` with `bytes`: a temporary file in the same folder, fsynced, then renamed
// over the target, so a crash leaves the old file or the new one, never a mix. An existing
// target keeps its permission bits; a new one gets 0644 (less the umask). A link in the target's
// place is itself replaced, never followed. Anything else that is not a regular file (a FIFO, a
// device, a folder) is refused with the OS text (EINVAL, EISDIR for a folder) and stays as it
// was. On failure the old file is untouched and the temporary file removed.
void atomic_replace(const std::filesystem::path& target, std::string_view bytes);

// fsync of a folder, so that a rename or create inside it is durable. Errors are ignored.
void sync_dir(const std::filesystem::path& dir) noexcept;

// Renames `from` to `to` only if nothing is at `to` (EEXIST otherwise); 0 or errno. Where the
// file system has no such rename, a hard link and an unlink do the same.
int rename_no_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
// Renames `from` over whatever is at `to`; 0 or errno.
int rename_replace(const std::filesystem::path& from, const std::filesystem::path& to) noexcept;
// Swaps the two entries in one step; 0 or errno (EINVAL or ENOSYS where the file system cannot).
int exchange_entries(const std::filesystem::path& a, const std::filesystem::path& b) noexcept;
// Removes a file or link (never a folder); 0 or errno.
int remove_file(const std::filesystem::path& path) noexcept;
// Creates one folder that must not exist yet; 0 or errno (EEXIST when something is there).
int make_directory(const std::filesystem::path& path, unsigned permissions = 0755) noexcept;
// A link at `link` whose content is `target`; 0 or errno.
int make_symlink(const std::filesystem::path& target, const std::filesystem::path& link) noexcept;
// A new folder inside `dir` named `prefix` plus six random characters, mode 0700. Throws Error.
std::filesystem::path make_private_directory(const std::filesystem::path& dir, std::string_view prefix);

struct DirEntry {
  std::string name;     // the entry's raw bytes
  bool is_dir = false;  // a real folder by its own entry: a link to a folder is not one
};
// The entries of a folder in the file system's order, "." and ".." left out, as are entries
// that vanish while the folder is read. Throws Error with the OS text when the folder cannot be
// opened or read, or an entry cannot be examined.
std::vector<DirEntry> list_directory(const std::filesystem::path& dir);

// ---------------------------------------------------------------------------------------------
// Paths from outside (the page, a request), resolved beneath an open folder.
//
// A name checked and then opened again can lead somewhere else by the time it is opened: a
// folder swapped for a link in between sends the open out of the data root. So such paths are
// opened in one step relative to an open handle of the folder they must stay in, and every check
// is made on what was opened. `rel` is relative and made of plain components: below `base`, no
// link is followed anywhere on the way (ELOOP), and ".." or an absolute path is refused (EXDEV).
// The kernel's own beneath-resolution is used where it has one, else a walk one component at a
// time; both give the same answers.

// An open folder, the anchor of the calls below. Closed when the object ends.
class Folder {
 public:
  Folder() noexcept = default;
  // Opens `dir`, following a link at `dir` itself (the data root may live on another disk).
  // Throws Error with the OS text (ENOTDIR when it is no folder).
  static Folder open(const std::filesystem::path& dir);

  bool is_open() const noexcept { return dir_.is_open(); }
  int descriptor() const noexcept { return dir_.descriptor(); }
  // Where the open folder is now, every link resolved, read from the handle itself. Throws Error.
  std::filesystem::path real_path() const;

 private:
  friend class FileOpener;
  explicit Folder(File dir) noexcept : dir_(std::move(dir)) {}
  File dir_;
};

// The folder `rel` beneath `base` (empty: `base` itself, opened anew). 0 or errno.
int open_folder_beneath(const Folder& base, const std::filesystem::path& rel, Folder& out) noexcept;
// The same; throws Error with the OS text.
Folder open_folder_beneath(const Folder& base, const std::filesystem::path& rel);
// open_regular for `rel` beneath `base`; a link in its last component is refused ("file is a
// link") whatever `flags.follow_link` says.
File open_regular_beneath(const Folder& base, const std::filesystem::path& rel, const OpenFlags& flags,
                          unsigned permissions = 0644);
// The entry `rel` itself beneath `base` (a link in its last component reads as FileType::link).
FileStatus link_status_beneath(const Folder& base, const std::filesystem::path& rel) noexcept;
// Creates the one folder `rel` beneath `base` (its parent must exist); 0 or errno.
int make_directory_beneath(const Folder& base, const std::filesystem::path& rel, unsigned permissions = 0755) noexcept;
// list_directory of an open folder.
std::vector<DirEntry> list_directory(const Folder& dir);
// atomic_replace of the entry `name` (one plain component) of the open folder `dir`: the check,
// the temporary file, the rename and the sync all act on that one folder.
void atomic_replace(const Folder& dir, std::string_view name, std::string_view bytes);

// How the calls above resolve: as the kernel offers (openat2 with RESOLVE_BENEATH |
// RESOLVE_NO_SYMLINKS where it has it), or always one component at a time. Tests run both.
enum class BeneathResolution { automatic, component_walk };
void set_beneath_resolution(BeneathResolution how) noexcept;

// Whole-component prefix test on already resolved paths: "/a/b/c" and "/a/b" are inside "/a/b",
// "/a/bc" is not.
bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& root);

// This process's id, for names of temporary files.
std::uint64_t process_id() noexcept;

}  // namespace tessaverdin::platform
