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

// Opens without blocking on a FIFO, then refuses anything but a regular file with the text
// `refuse` gives for its mode.
template <typename Refuse>
int open_checked(const std::filesystem::path& path, int flags, unsigned mode, Refuse refuse) {
  int fd = ::open(path.c_str(), flags | O_CLOEXEC | O_NONBLOCK, static_cast<mode_t>(mode));
  if (fd < 0) throw os_error(errno);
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

}  // namespace

int open_regular(const std::filesystem::path& path, int flags, unsigned mode) {
  return open_checked(path, flags, mode, [](mode_t) { return Error("not a regular file"); });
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
  bool existed = ::stat(target.c_str(), &st) == 0;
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

std::string read_file(const std::filesystem::path& p, std::optional<std::size_t> max_bytes) {
  int fd = ::open(p.c_str(), O_RDONLY | O_CLOEXEC);
  if (fd < 0) throw os_error(errno);
  try {
    std::string out = read_fd(fd, max_bytes);
    ::close(fd);
    return out;
  } catch (...) {
    ::close(fd);
    throw;
  }
}

std::string read_regular_file(const std::filesystem::path& p, std::optional<std::size_t> max_bytes) {
  int fd = open_checked(p, O_RDONLY, 0, [](mode_t m) { return os_error(S_ISDIR(m) ? EISDIR : EINVAL); });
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
