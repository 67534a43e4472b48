#include "documents/session_files.hpp"

#include <fcntl.h>
#include <stdio.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <cstdlib>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "documents/naming.hpp"

namespace tessaverdin::documents {

namespace {

constexpr unsigned kMaxCandidates = 10000;
std::atomic<unsigned> g_counter{0};

class Fd {
 public:
  explicit Fd(int fd) : fd_(fd) {}
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
  ~Fd() { close(); }
  int get() const { return fd_; }
  int close() {
    int rc = 0;
    if (fd_ >= 0) rc = ::close(fd_);
    fd_ = -1;
    return rc;
  }

 private:
  int fd_;
};

void copy_fd(int in, int out) {
  bool plain = false;
  char buf[1 << 16];
  for (;;) {
    if (!plain) {
      ssize_t n = ::copy_file_range(in, nullptr, out, nullptr, 1 << 30, 0);
      if (n > 0) continue;
      if (n == 0) return;
      if (errno == EINTR) continue;
      if (errno == EXDEV || errno == ENOSYS || errno == EINVAL || errno == EOPNOTSUPP || errno == EPERM) {
        plain = true;
        continue;
      }
      throw os_error(errno);
    }
    ssize_t n = ::read(in, buf, sizeof buf);
    if (n == 0) return;
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    const char* p = buf;
    std::size_t left = static_cast<std::size_t>(n);
    while (left > 0) {
      ssize_t w = ::write(out, p, left);
      if (w < 0) {
        if (errno == EINTR) continue;
        throw os_error(errno);
      }
      p += w;
      left -= static_cast<std::size_t>(w);
    }
  }
}

// Links `from` under a free form of `name` in `dir`; `from` is gone afterwards.
std::string link_under_free_name(const std::filesystem::path& from, const std::filesystem::path& dir,
                                 std::string_view name, bool with_sidecar) {
  bool use_link = false;
  for (unsigned k = 1; k <= kMaxCandidates; ++k) {
    std::string candidate = numbered_name(name, k);
    if (!name_is_free(dir, candidate, with_sidecar)) continue;
    std::filesystem::path to = dir / candidate;
    if (!use_link) {
      if (::renameat2(AT_FDCWD, from.c_str(), AT_FDCWD, to.c_str(), RENAME_NOREPLACE) == 0) {
        sync_dir(dir);
        return candidate;
      }
      if (errno == EEXIST) continue;
      if (errno != EINVAL && errno != ENOSYS && errno != EOPNOTSUPP) throw os_error(errno);
      // A file system without the no-replace rename: a hard link refuses an existing name too.
      use_link = true;
    }
    if (::link(from.c_str(), to.c_str()) == 0) {
      ::unlink(from.c_str());
      sync_dir(dir);
      return candidate;
    }
    if (errno == EEXIST) continue;
    throw os_error(errno);
  }
  throw Error("no free file name");
}

}  // namespace

std::string choose_free_name(const std::filesystem::path& dir, std::string_view name, bool with_sidecar) {
  for (unsigned k = 1; k <= kMaxCandidates; ++k) {
    std::string candidate = numbered_name(name, k);
    if (name_is_free(dir, candidate, with_sidecar)) return candidate;
  }
  throw Error("no free file name");
}

std::string copy_into_folder(const std::filesystem::path& source, const std::filesystem::path& dir,
                             std::string_view name, bool with_sidecar) {
  // O_NONBLOCK so that a FIFO cannot stall the open; the type test below refuses it.
  Fd in(::open(source.c_str(), O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK));
  if (in.get() < 0) throw os_error(errno);
  struct stat st {};
  if (::fstat(in.get(), &st) != 0) throw os_error(errno);
  if (!S_ISREG(st.st_mode)) throw Error("not a regular file");
  int fl = ::fcntl(in.get(), F_GETFL);
  if (fl >= 0) ::fcntl(in.get(), F_SETFL, fl & ~O_NONBLOCK);

  std::filesystem::path tmp;
  int out_fd = -1;
  for (int attempt = 0; attempt < 100 && out_fd < 0; ++attempt) {
    tmp = dir / fmt::format(".import-{}-{}.tmp", ::getpid(), g_counter.fetch_add(1));
    out_fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_EXCL | O_CLOEXEC, 0644);
    if (out_fd < 0 && errno != EEXIST) throw os_error(errno);
  }
  if (out_fd < 0) throw os_error(EEXIST);
  Fd out(out_fd);
  try {
    copy_fd(in.get(), out.get());
    if (::fsync(out.get()) != 0) throw os_error(errno);
    if (out.close() != 0) throw os_error(errno);
    return link_under_free_name(tmp, dir, name, with_sidecar);
  } catch (...) {
    out.close();
    ::unlink(tmp.c_str());
    throw;
  }
}

std::string move_into_folder(const std::filesystem::path& from, const std::filesystem::path& dir,
                             std::string_view name, bool with_sidecar) {
  return link_under_free_name(from, dir, name, with_sidecar);
}

PrivateFolder::PrivateFolder(const std::filesystem::path& dir, std::string_view prefix) {
  std::string tmpl = (dir / fmt::format(".{}-XXXXXX", prefix)).string();
  if (::mkdtemp(tmpl.data()) == nullptr) throw os_error(errno);
  path_ = tmpl;
}

PrivateFolder::~PrivateFolder() {
  std::error_code ec;
  std::filesystem::remove_all(path_, ec);
}

}  // namespace tessaverdin::documents
