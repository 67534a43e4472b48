#include "common/fs.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>

#include <fmt/format.h>

#include "common/error.hpp"

namespace tessaverdin {

namespace {

std::atomic<unsigned> g_counter{0};

std::string read_fd(int fd, std::optional<std::size_t> max_bytes) {
  std::string out;
  struct stat st {};
  if (::fstat(fd, &st) == 0 && S_ISREG(st.st_mode)) {
    if (max_bytes && static_cast<std::size_t>(st.st_size) > *max_bytes) throw os_error(EFBIG);
    out.reserve(static_cast<std::size_t>(st.st_size));
  }
  char buf[65536];
  for (;;) {
    ssize_t n = ::read(fd, buf, sizeof buf);
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    if (n == 0) break;
    out.append(buf, static_cast<std::size_t>(n));
    if (max_bytes && out.size() > *max_bytes) throw os_error(EFBIG);
  }
  return out;
}

}  // namespace

std::string read_all(int fd, std::optional<std::size_t> max_bytes) { return read_fd(fd, max_bytes); }

int write_all(int fd, std::string_view bytes) noexcept {
  const char* p = bytes.data();
  std::size_t left = bytes.size();
  while (left > 0) {
    ssize_t n = ::write(fd, p, left);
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

namespace {

// -1 with errno on failure. O_NONBLOCK: opening a FIFO must never wait for its other end.
int open_no_wait(const std::filesystem::path& path, int flags, unsigned mode) {
  return ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
}

// The error for a failed open_no_wait of `path`. A FIFO opened for writing without a reader
// fails with ENXIO, and a link under O_NOFOLLOW with ELOOP; both are told apart so that they
// read like the type refusal of a successful open.
template <typename Refuse>
Error open_failure(const std::filesystem::path& path, int flags, int err, Refuse refuse) {
  struct stat st {};
  if (err == ELOOP && (flags & O_NOFOLLOW) != 0 && ::lstat(path.c_str(), &st) == 0 && S_ISLNK(st.st_mode)) {
    return Error("file is a link");
  }
  if (err == ENXIO && ::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) return refuse(st.st_mode);
  return os_error(err);
}

// Keeps `fd` when it is a regular file (back in blocking mode), else closes it and throws the
// text `refuse` gives for its mode.
template <typename Refuse>
int keep_if_regular(int fd, Refuse refuse) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) {
    int e = errno;
    ::close(fd);
    throw os_error(e);
  }
  if (!S_ISREG(st.st_mode)) {
    ::close(fd);
    throw refuse(st.st_mode);
  }
  int fl = ::fcntl(fd, F_GETFL);
  if (fl >= 0) ::fcntl(fd, F_SETFL, fl & ~O_NONBLOCK);
  return fd;
}

template <typename Refuse>
int open_checked(const std::filesystem::path& path, int flags, unsigned mode, Refuse refuse) {
  int fd = open_no_wait(path, flags, mode);
  if (fd < 0) throw open_failure(path, flags, errno, refuse);
  return keep_if_regular(fd, refuse);
}

Error not_regular(mode_t) { return Error("not a regular file"); }
Error not_regular_os(mode_t m) { return os_error(S_ISDIR(m) ? EISDIR : EINVAL); }

}  // namespace

int open_regular(const std::filesystem::path& path, int flags, unsigned mode) {
  return open_checked(path, flags, mode, not_regular);
}

int create_regular(const std::filesystem::path& path, unsigned mode) {
  constexpr int kFlags = O_WRONLY | O_CREAT | O_TRUNC | O_NOFOLLOW;
  int fd = open_no_wait(path, kFlags, mode);
  // A few rounds only: a link planted again between unlink and create is then an error.
  for (int round = 0; fd < 0 && errno == ELOOP && round < 3; ++round) {
    if (::unlink(path.c_str()) != 0 && errno != ENOENT) throw os_error(errno);
    fd = open_no_wait(path, kFlags | O_EXCL, mode);
  }
  if (fd < 0) throw open_failure(path, kFlags, errno, not_regular);
  return keep_if_regular(fd, not_regular);
}

bool path_is_inside(const std::filesystem::path& path, const std::filesystem::path& root) {
  auto p = path.begin();
  for (auto r = root.begin(); r != root.end(); ++r, ++p) {
    if (r->empty()) continue;  // a trailing separator of the root
    if (p == path.end() || *p != *r) return false;
  }
  return true;
}

void sync_dir(const std::filesystem::path& dir) noexcept {
  int fd = ::open(dir.empty() ? "." : dir.c_str(), O_RDONLY | O_DIRECTORY | O_CLOEXEC);
  if (fd >= 0) {
    ::fsync(fd);
    ::close(fd);
  }
}

void atomic_replace(const std::filesystem::path& target, std::string_view bytes) {
  std::filesystem::path dir = target.parent_path();
  std::string tmp_name =
      fmt::format(".{}.tmp.{}.{}", target.filename().native(), ::getpid(), g_counter.fetch_add(1));
  std::filesystem::path tmp = dir.empty() ? std::filesystem::path(tmp_name) : dir / tmp_name;

  mode_t mode = 0644;
  struct stat st {};
  // lstat: a link is replaced like a missing file, and the mode of whatever it leads to is not
  // copied either.
  bool existed = ::lstat(target.c_str(), &st) == 0 && !S_ISLNK(st.st_mode);
  // rename() would put the file in place of a FIFO or device that someone else may be using.
  if (existed && !S_ISREG(st.st_mode)) throw not_regular_os(st.st_mode);
  if (existed) mode = st.st_mode & 07777;

  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
  if (fd < 0) throw os_error(errno);
  int err = 0;
  if (existed && ::fchmod(fd, mode) != 0) err = errno;
  if (err == 0) err = write_all(fd, bytes);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (::close(fd) != 0 && err == 0) err = errno;
  if (err == 0 && ::rename(tmp.c_str(), target.c_str()) != 0) err = errno;
  if (err != 0) {
    ::unlink(tmp.c_str());
    throw os_error(err);
  }
  sync_dir(dir);
}

std::string read_regular_file(const std::filesystem::path& p, std::optional<std::size_t> max_bytes) {
  int fd = open_checked(p, O_RDONLY, 0, not_regular_os);
  try {
    std::string out = read_fd(fd, max_bytes);
    ::close(fd);
    return out;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

}  // namespace tessaverdin
