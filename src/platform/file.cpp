#include "platform/file.hpp"

#include <dirent.h>
#include <fcntl.h>
#include <linux/openat2.h>
#include <stdio.h>
#include <stdlib.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <sys/syscall.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "common/error.hpp"

namespace tessaverdin::platform {

namespace fs = std::filesystem;

namespace {

std::atomic<unsigned> g_counter{0};

FileType type_of(mode_t m) {
  if (S_ISREG(m)) return FileType::regular;
  if (S_ISDIR(m)) return FileType::directory;
  if (S_ISLNK(m)) return FileType::link;
  return FileType::other;
}

FileStatus from_stat(int rc, const struct stat& st) {
  FileStatus s;
  if (rc != 0) {
    s.error = errno;
    return s;
  }
  s.type = type_of(st.st_mode);
  s.size = static_cast<std::uint64_t>(st.st_size);
  s.mtime_seconds = static_cast<std::int64_t>(st.st_mtim.tv_sec);
  s.permissions = static_cast<unsigned>(st.st_mode & 07777);
  s.device = static_cast<std::uint64_t>(st.st_dev);
  s.inode = static_cast<std::uint64_t>(st.st_ino);
  s.mtime_nanoseconds = static_cast<std::int64_t>(st.st_mtim.tv_nsec);
  s.ctime_seconds = static_cast<std::int64_t>(st.st_ctim.tv_sec);
  s.ctime_nanoseconds = static_cast<std::int64_t>(st.st_ctim.tv_nsec);
  return s;
}

// -1 with errno on failure. O_NONBLOCK: opening a FIFO must never wait for its other end;
// O_NOCTTY: a terminal opened by mistake never becomes the controlling one.
int open_no_wait(const fs::path& path, int flags, unsigned mode) {
  return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK | O_NOCTTY, static_cast<mode_t>(mode));
}

// The error for a failed open_no_wait of `path`. A FIFO opened for writing without a reader
// fails with ENXIO, and a link under O_NOFOLLOW with ELOOP; both are told apart so that they
// read like the type refusal of a successful open.
template <typename Refuse>
Error open_failure(const fs::path& path, int flags, int err, Refuse refuse) {
  struct stat st {};
  if (err == ELOOP && (flags & O_NOFOLLOW) != 0 && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Error("file is a link");
  }
  if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(st.st_mode);
  return os_error(err);
}

Error not_regular(mode_t) { return Error("not a regular file"); }
Error not_regular_os(mode_t m) { return os_error(S_ISDIR(m) ? EISDIR : EINVAL); }

int mode_flags(OpenMode mode) {
  switch (mode) {
    case OpenMode::read: return O_RDONLY;
    case OpenMode::update: return O_RDWR | O_NOFOLLOW;
    case OpenMode::append: return O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW;
  }
  return O_RDONLY;
}

}  // namespace

// The one place that turns raw descriptors into Files.
class FileOpener {
 public:
  static File adopt(int fd) noexcept { return File(fd); }
  static Folder adopt_folder(int fd) noexcept { return Folder(File(fd)); }

  // Keeps `fd` when it is a regular file (back in blocking mode), else closes it and throws the
  // text `refuse` gives for its mode.
  template <typename Refuse>
  static File keep_if_regular(int fd, Refuse refuse) {
    File f(fd);
    struct stat st {};
    if (::fstat(fd, &st) != 0) throw os_error(errno);
    if (!S_ISREG(st.st_mode)) throw refuse(st.st_mode);
    int fl = ::fcntl(fd, F_GETFL);
    if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
    return f;
  }

  template <typename Refuse>
  static File open_checked(const fs::path& path, int flags, unsigned mode, Refuse refuse) {
    int fd = open_no_wait(path, flags, mode);
    if (fd < 0) throw open_failure(path, flags, errno, refuse);
    return keep_if_regular(fd, refuse);
  }
};

// ---------------------------------------------------------------------------------------------
// Status

FileStatus status(const fs::path& p) noexcept {
  struct stat st {};
  int rc = ::stat(p.c_str(), &st);
  return from_stat(rc, st);
}

FileStatus link_status(const fs::path& p) noexcept {
  struct stat st {};
  int rc = ::lstat(p.c_str(), &st);
  return from_stat(rc, st);
}

// ---------------------------------------------------------------------------------------------
// File

File::File(File&& other) noexcept : fd_(other.fd_) { other.fd_ = -1; }

File& File::operator=(File&& other) noexcept {
  if (this != &other) {
    close();
    fd_ = other.fd_;
    other.fd_ = -1;
  }
  return *this;
}

File::~File() { close(); }

int File::close() noexcept {
  if (fd_ < 0) return 0;
  int fd = fd_;
  fd_ = -1;
  // After EINTR the descriptor is gone on Linux; retrying could close another thread's file.
  if (::close(fd) != 0 && errno != EINTR) return errno;
  return 0;
}

IoResult File::read_some(void* buf, std::size_t n) noexcept {
  for (;;) {
    ssize_t r = ::read(fd_, buf, n);
    if (r >= 0) return {static_cast<std::size_t>(r), 0};
    if (errno != EINTR) return {0, errno};
  }
}

IoResult File::read_at(std::uint64_t offset, void* buf, std::size_t n) const noexcept {
  auto* out = static_cast<char*>(buf);
  std::size_t done = 0;
  while (done < n) {
    ssize_t r = ::pread(fd_, out + done, n - done, static_cast<off_t>(offset + done));
    if (r < 0) {
      if (errno == EINTR) continue;
      return {done, errno};
    }
    if (r == 0) break;
    done += static_cast<std::size_t>(r);
  }
  return {done, 0};
}

int File::read_rest(std::string& out, std::optional<std::size_t> max_bytes) {
  std::size_t got = out.size();
  struct stat st {};
  std::size_t guess = 64 * 1024;
  if (::fstat(fd_, &st) == 0 && S_ISREG(st.st_mode)) {
    if (max_bytes && static_cast<std::uint64_t>(st.st_size) > *max_bytes) return EFBIG;
    // One byte more than the size, so that a file that grew meanwhile is noticed at once.
    guess = static_cast<std::size_t>(st.st_size) + 1;
  }
  const std::size_t cap = max_bytes ? *max_bytes + 1 : std::string().max_size();
  out.resize(got + std::min(guess, cap));
  for (;;) {
    if (got == out.size()) {
      if (out.size() >= cap) {
        out.resize(got);
        return EFBIG;
      }
      out.resize(std::min(out.size() * 2, cap));
    }
    ssize_t r = ::read(fd_, out.data() + got, out.size() - got);
    if (r < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      int err = errno;
      out.resize(got);
      return err;
    }
    if (r == 0) break;
    got += static_cast<std::size_t>(r);
  }
  out.resize(got);
  if (max_bytes && got > *max_bytes) return EFBIG;
  return 0;
}

int File::write_all(std::string_view bytes) noexcept {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd_, p, left);
    if (n < 0) {
      if (errno == EINTR) continue;
      return errno;
    }
    if (n == 0) return EIO;
    p += n;
    left -= static_cast<std::size_t>(n);
  }
  return 0;
}

IoResult File::write_at(std::uint64_t offset, std::string_view bytes) noexcept {
  std::size_t done = 0;
  while (done < bytes.size()) {
    ssize_t n = ::pwrite(fd_, bytes.data() + done, bytes.size() - done, static_cast<off_t>(offset + done));
    if (n < 0) {
      if (errno == EINTR) continue;
      return {done, errno};
    }
    if (n == 0) break;
    done += static_cast<std::size_t>(n);
  }
  return {done, 0};
}

std::int64_t File::seek(std::int64_t offset, int whence) noexcept {
  off_t r = ::lseek(fd_, static_cast<off_t>(offset), whence);
  return r < 0 ? -errno : static_cast<std::int64_t>(r);
}

int File::sync() noexcept { return ::fsync(fd_) == 0 ? 0 : errno; }

int File::truncate(std::uint64_t size) noexcept {
  for (;;) {
    if (::ftruncate(fd_, static_cast<off_t>(size)) == 0) return 0;
    if (errno != EINTR) return errno;
  }
}

FileStatus File::status() const noexcept {
  struct stat st {};
  int rc = ::fstat(fd_, &st);
  return from_stat(rc, st);
}

std::uint64_t File::size() const {
  FileStatus st = status();
  if (!st.exists()) throw os_error(st.error);
  return st.size;
}

int File::try_lock_exclusive() noexcept {
  for (;;) {
    if (::flock(fd_, LOCK_EX | LOCK_NB) == 0) return 0;
    if (errno != EINTR) return errno == EAGAIN ? EWOULDBLOCK : errno;
  }
}

int File::copy_from(File& from) noexcept {
  bool plain = false;
  char buf[1 << 16];
  for (;;) {
    if (!plain) {
      ssize_t n = ::copy_file_range(from.fd_, nullptr, fd_, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return 0;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
        plain = true;
        continue;
      }
      return errno;
    }
    IoResult r = from.read_some(buf, sizeof buf);
    if (r.error != 0) return r.error;
    if (r.bytes == 0) return 0;
    if (int err = write_all(std::string_view(buf, r.bytes))) return err;
  }
}

// ---------------------------------------------------------------------------------------------
// Opening

File open_regular(const fs::path& path, OpenMode mode, unsigned permissions) {
  return FileOpener::open_checked(path, mode_flags(mode), permissions, not_regular);
}

File open_regular(const fs::path& path, const OpenFlags& f, unsigned permissions) {
  bool writable = f.write || f.append;
  int flags = (f.read && writable) ? O_RDWR : (writable ? O_WRONLY : O_RDONLY);
  if (f.append) flags |= O_APPEND;
  if (f.create || f.exclusive) flags |= O_CREAT;
  if (f.exclusive) flags |= O_EXCL;
  if (!f.follow_link) flags |= O_NOFOLLOW;
  // O_TRUNC on a FIFO or device would act before the type check: the regular file is emptied
  // after it.
  File file = FileOpener::open_checked(path, flags, permissions, not_regular);
  if (f.truncate && writable) {
    if (int err = file.truncate(0)) throw os_error(err);
  }
  return file;
}

File create_regular(const fs::path& path, unsigned permissions) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  int fd = open_no_wait(path, kFlags, permissions);
  // A few rounds only: a link planted again between unlink and create is then an error.
  for (int round = 0; fd < 0 && errno == ELOOP && round < 3; ++round) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw os_error(errno);
    fd = open_no_wait(path, kFlags | O_EXCL, permissions);
  }
  if (fd < 0) throw open_failure(path, kFlags, errno, not_regular);
  return FileOpener::keep_if_regular(fd, not_regular);
}

int create_new(const fs::path& path, File& out, unsigned permissions) noexcept {
  // O_EXCL: nothing that is already there is ever opened, so the new file is a regular one.
  int fd = open_no_wait(path, O_WRONLY | O_CREAT | O_EXCL, permissions);
  if (fd < 0) return errno;
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  out = FileOpener::adopt(fd);
  return 0;
}

File create_new(const fs::path& path, unsigned permissions) {
  File f;
  if (int err = create_new(path, f, permissions)) throw os_error(err);
  return f;
}

int open_lock_file(const fs::path& path, File& out) noexcept {
  int fd = open_no_wait(path, O_RDWR | O_CREAT | O_NOFOLLOW, 0644);
  if (fd < 0) return errno;
  out = FileOpener::adopt(fd);
  return 0;
}

File adopt_descriptor(int fd) noexcept { return FileOpener::adopt(fd); }

File open_for_reading(const fs::path& p) { return FileOpener::open_checked(p, O_RDONLY, 0, not_regular_os); }

std::string read_regular_file(const fs::path& p, std::optional<std::size_t> max_bytes) {
  File f = open_for_reading(p);
  std::string out;
  if (int err = f.read_rest(out, max_bytes)) throw os_error(err);
  return out;
}

void sync_dir(const fs::path& dir) noexcept {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void atomic_replace(const fs::path& target, std::string_view bytes) {
  fs::path dir = target.parent_path();
  // The folder is opened once, so that the check, the temporary file and the rename all happen in
  // the same place even if its name is made to lead elsewhere meanwhile.
  Folder folder = Folder::open(dir.empty() ? fs::path(".") : dir);
  atomic_replace(folder, target.filename().native(), bytes);
}

// ---------------------------------------------------------------------------------------------
// Names in folders

int rename_no_replace(const fs::path& from, const fs::path& to) noexcept {
  if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) return 0;
  int e = errno;
  if (e != EINVAL && e != ENOSYS && e != EOPNOTSUPP) return e;
  // File systems without RENAME_NOREPLACE: a hard link fails on an existing name just the same.
  if (::link(from.c_str(), to.c_str()) != 0) return errno;
  if (::unlink(from.c_str()) != 0) {
    e = errno;
    ::unlink(to.c_str());
    return e;
  }
  return 0;
}

int rename_replace(const fs::path& from, const fs::path& to) noexcept {
  return ::rename(from.c_str(), to.c_str()) == 0 ? 0 : errno;
}

int exchange_entries(const fs::path& a, const fs::path& b) noexcept {
  return ::renameat2(AT_FDCWD, a.c_str(), AT_FDCWD, b.c_str(), RENAME_EXCHANGE) == 0 ? 0 : errno;
}

int remove_file(const fs::path& path) noexcept { return ::unlink(path.c_str()) == 0 ? 0 : errno; }

int make_directory(const fs::path& path, unsigned permissions) noexcept {
  return ::mkdir(path.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

int make_symlink(const fs::path& target, const fs::path& link) noexcept {
  return ::symlink(target.c_str(), link.c_str()) == 0 ? 0 : errno;
}

fs::path make_private_directory(const fs::path& dir, std::string_view prefix) {
  std::string tmpl = (dir / fmt::format("{}XXXXXX", prefix)).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw os_error(errno);
  return tmpl;
}

namespace {

// Reads and closes `d`.
std::vector<DirEntry> read_entries(DIR* d) {
  struct Closer {
    DIR* d;
    ~Closer() { ::closedir(d); }
  } closer{d};
  std::vector<DirEntry> out;
  for (;;) {
    errno = 0;
    dirent* ent = ::readdir(d);
    if (ent == nullptr) {
      if (errno != 0) throw os_error(errno);
      return out;
    }
    std::string_view name = ent->d_name;
    if (name == "." || name == "..") continue;
    DirEntry e;
    e.name = std::string(name);
    if (ent->d_type == DT_UNKNOWN) {
      // Some file systems leave the type to a look at the entry itself.
      struct stat st {};
      if (::fstatat(::dirfd(d), ent->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
        if (errno == ENOENT) continue;  // gone meanwhile: no longer an entry
        throw os_error(errno);
      }
      e.is_dir = S_ISDIR(st.st_mode);
    } else {
      e.is_dir = ent->d_type == DT_DIR;
    }
    out.push_back(std::move(e));
  }
}

}  // namespace

std::vector<DirEntry> list_directory(const fs::path& dir) {
  DIR* d = ::opendir(dir.c_str());
  if (d == nullptr) throw os_error(errno);
  return read_entries(d);
}

bool path_is_inside(const fs::path& path, const fs::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

// ---------------------------------------------------------------------------------------------
// Beneath an open folder

namespace {

std::atomic<bool> g_walk_only{false};
// Cleared for good once the kernel says it has no openat2.
std::atomic<bool> g_have_openat2{true};

// The components of `rel`; EXDEV for an absolute path or "..".
int components(const fs::path& rel, std::vector<std::string>& out) {
  if (rel.has_root_path()) return EXDEV;
  for (const auto& part : rel) {
    const std::string& c = part.native();
    if (c.empty() || c == ".") continue;
    if (c == "..") return EXDEV;
    out.push_back(c);
  }
  return 0;
}

// Whether the entry `fd` holds (an O_PATH handle of it itself) is a folder: 0, ELOOP for a link,
// ENOTDIR for anything else, or the error of looking.
int not_a_folder(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) return errno;
  if (S_ISLNK(st.st_mode)) return ELOOP;
  if (!S_ISDIR(st.st_mode)) return ENOTDIR;
  return 0;
}

// Keeps `fd` (an O_PATH handle) when it is a folder, as the caller's own descriptor opened with
// `flags`; closes it. The descriptor or -errno: ELOOP for a link, ENOTDIR for anything else.
int folder_of(int fd, int flags) {
  int err = not_a_folder(fd);
  int out = err == 0 ? ::openat(fd, ".", flags) : -1;
  if (err == 0 && out < 0) err = errno;
  ::close(fd);
  return err == 0 ? out : -err;
}

// The folder `comps` beneath `base`, opened with `flags` (O_DIRECTORY among them), following no
// link; the descriptor or -errno. Each step opens the entry itself (O_PATH | O_NOFOLLOW) and looks
// at what it got, so a link reads as ELOOP wherever it stands.
int open_dir_beneath(int base, const std::vector<std::string>& comps, int flags) {
  flags |= O_DIRECTORY | O_CLOEXEC;
  constexpr int kStep = O_PATH | O_NOFOLLOW | O_CLOEXEC;
  if (comps.empty()) {
    int fd = ::openat(base, ".", flags);
    return fd >= 0 ? fd : -errno;
  }
  if (!g_walk_only.load(std::memory_order_relaxed) && g_have_openat2.load(std::memory_order_relaxed)) {
    std::string joined;
    for (const auto& c : comps) joined += (joined.empty() ? "" : "/") + c;
    open_how how{};
    how.flags = static_cast<std::uint64_t>(kStep);
    how.resolve = RESOLVE_BENEATH | RESOLVE_NO_SYMLINKS | RESOLVE_NO_MAGICLINKS;
    for (int round = 0; round < 3; ++round) {
      long fd = ::syscall(SYS_openat2, base, joined.c_str(), &how, sizeof how);
      if (fd >= 0) return folder_of(static_cast<int>(fd), flags);
      int err = errno;
      if (err == EINTR || err == EAGAIN) continue;  // EAGAIN: a rename raced the resolution
      if (err == ENOSYS) g_have_openat2.store(false);
      // A kernel without it, or a sandbox that forbids it: the walk gives the same answers.
      if (err == ENOSYS || err == EPERM) break;
      return -err;
    }
  }
  // One component at a time, each opened relative to the one before and checked on its handle.
  int cur = base;
  int owned = -1;
  for (std::size_t i = 0; i < comps.size(); ++i) {
    int fd = ::openat(cur, comps[i].c_str(), kStep);
    int err = fd < 0 ? errno : not_a_folder(fd);
    if (fd >= 0 && err != 0) ::close(fd);
    if (owned >= 0) ::close(owned);
    if (err != 0) return -err;
    cur = owned = fd;
  }
  return folder_of(owned, flags);
}

// The folder holding the last component of `rel`, and that component (empty when `rel` names
// `base` itself). The folder is `base` itself for a single component, else opened into `owned`.
struct Parent {
  File owned;
  int fd = -1;
  std::string leaf;
};
int open_parent_beneath(const Folder& base, const fs::path& rel, Parent& out) {
  std::vector<std::string> comps;
  if (int err = components(rel, comps)) return err;
  if (!comps.empty()) {
    out.leaf = comps.back();
    comps.pop_back();
  }
  if (comps.empty()) {
    out.fd = base.descriptor();
    return 0;
  }
  int fd = open_dir_beneath(base.descriptor(), comps, O_RDONLY);
  if (fd < 0) return -fd;
  out.owned = adopt_descriptor(fd);
  out.fd = fd;
  return 0;
}

}  // namespace

void set_beneath_resolution(BeneathResolution how) noexcept {
  g_walk_only.store(how == BeneathResolution::component_walk);
}

Folder Folder::open(const fs::path& dir) {
  int fd = ::open(dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno);
  return FileOpener::adopt_folder(fd);
}

fs::path Folder::real_path() const {
  std::string proc = fmt::format("/proc/self/fd/{}", descriptor());
  std::string buf(4096, '\0');
  for (;;) {
    ssize_t n = ::readlink(proc.c_str(), buf.data(), buf.size());
    if (n < 0) throw os_error(errno);
    if (static_cast<std::size_t>(n) < buf.size()) {
      buf.resize(static_cast<std::size_t>(n));
      return buf;
    }
    buf.resize(buf.size() * 2);
  }
}

int open_folder_beneath(const Folder& base, const fs::path& rel, Folder& out) noexcept {
  std::vector<std::string> comps;
  if (int err = components(rel, comps)) return err;
  int fd = open_dir_beneath(base.descriptor(), comps, O_RDONLY);
  if (fd < 0) return -fd;
  out = FileOpener::adopt_folder(fd);
  return 0;
}

Folder open_folder_beneath(const Folder& base, const fs::path& rel) {
  Folder out;
  if (int err = open_folder_beneath(base, rel, out)) throw os_error(err);
  return out;
}

File open_regular_beneath(const Folder& base, const fs::path& rel, const OpenFlags& f, unsigned permissions) {
  Parent parent;
  if (int err = open_parent_beneath(base, rel, parent)) throw os_error(err);
  const std::string& leaf = parent.leaf;
  if (leaf.empty()) throw Error("not a regular file");
  bool writable = f.write || f.append;
  int flags = (f.read && writable) ? O_RDWR : (writable ? O_WRONLY : O_RDONLY);
  if (f.append) flags |= O_APPEND;
  if (f.create || f.exclusive) flags |= O_CREAT;
  if (f.exclusive) flags |= O_EXCL;
  // One component relative to a folder already reached: with O_NOFOLLOW nothing can lead out.
  int fd = ::openat(parent.fd, leaf.c_str(), flags | O_NOFOLLOW | O_CLOEXEC | O_NONBLOCK | O_NOCTTY,
                    static_cast<mode_t>(permissions));
  if (fd < 0) {
    int err = errno;
    struct stat st {};
    bool seen = ::fstatat(parent.fd, leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW) == 0;
    if (err == ELOOP && seen && S_ISLNK(st.st_mode)) throw Error("file is a link");
    if (err == ENXIO && seen && !S_ISREG(st.st_mode)) throw not_regular(st.st_mode);
    throw os_error(err);
  }
  File file = FileOpener::keep_if_regular(fd, not_regular);
  if (f.truncate && writable) {
    if (int err = file.truncate(0)) throw os_error(err);
  }
  return file;
}

FileStatus link_status_beneath(const Folder& base, const fs::path& rel) noexcept {
  Parent parent;
  struct stat st {};
  if (int err = open_parent_beneath(base, rel, parent)) {
    FileStatus s;
    s.error = err;
    return s;
  }
  int rc = parent.leaf.empty() ? ::fstat(parent.fd, &st)
                               : ::fstatat(parent.fd, parent.leaf.c_str(), &st, AT_SYMLINK_NOFOLLOW);
  return from_stat(rc, st);
}

int make_directory_beneath(const Folder& base, const fs::path& rel, unsigned permissions) noexcept {
  Parent parent;
  if (int err = open_parent_beneath(base, rel, parent)) return err;
  if (parent.leaf.empty()) return EEXIST;
  return ::mkdirat(parent.fd, parent.leaf.c_str(), static_cast<mode_t>(permissions)) == 0 ? 0 : errno;
}

std::vector<DirEntry> list_directory(const Folder& dir) {
  // A descriptor of its own: closedir closes it, and reading moves its position.
  int fd = ::openat(dir.descriptor(), ".", O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno);
  DIR* d = ::fdopendir(fd);
  if (d == nullptr) {
    int err = errno;
    ::close(fd);
    throw os_error(err);
  }
  return read_entries(d);
}

void atomic_replace(const Folder& folder, std::string_view name, std::string_view bytes) {
  const int dir = folder.descriptor();
  const std::string target(name);
  const std::string tmp = fmt::format(".{}.tmp.{}.{}", target, process_id(), g_counter.fetch_add(1));

  // The entry itself: a link is replaced like a missing file, and the mode of whatever it leads
  // to is not copied either.
  struct stat st {};
  FileStatus old = from_stat(::fstatat(dir, target.c_str(), &st, AT_SYMLINK_NOFOLLOW), st);
  bool existed = old.exists() && !old.is_link();
  // rename() would put the file in place of a FIFO or device that someone else may be using.
  if (existed && !old.is_regular()) throw os_error(old.is_directory() ? EISDIR : EINVAL);

  int fd = ::openat(dir, tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0644);
  if (fd < 0) throw os_error(errno);
  File f = FileOpener::adopt(fd);
  int err = 0;
  if (existed && ::fchmod(fd, static_cast<mode_t>(old.permissions)) != 0) err = errno;
  if (err == 0) err = f.write_all(bytes);
  if (err == 0) err = f.sync();
  if (int e = f.close(); e != 0 && err == 0) err = e;
  if (err == 0 && ::renameat(dir, tmp.c_str(), dir, target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlinkat(dir, tmp.c_str(), 0);
    throw os_error(err);
  }
  ::fsync(dir);
}

std::uint64_t process_id() noexcept { return static_cast<std::uint64_t>(::getpid()); }

}  // namespace tessaverdin::platform
