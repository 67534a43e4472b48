#include "platform/file_access.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <system_error>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"

namespace tessaverdin::platform {

namespace fs = std::filesystem;

namespace {

std::uint64_t fd_size(int fd) {
  struct stat st {};
  if (::fstat(fd, &st) != 0) throw os_error(errno);
  return static_cast<std::uint64_t>(st.st_size);
}

}  // namespace

std::string size_text(std::size_t bytes) {
  if (bytes >= 1024 * 1024 && bytes % (1024 * 1024) == 0) return fmt::format("{} MiB", bytes / (1024 * 1024));
  if (bytes >= 1024 && bytes % 1024 == 0) return fmt::format("{} KiB", bytes / 1024);
  return fmt::format("{} bytes", bytes);
}

std::string read_regular_capped(const fs::path& path, std::size_t cap) {
  OpenFile::Mode mode;
  mode.read = true;
  return OpenFile::open(path, mode).read_to_end(cap);
}

std::vector<DirEntryInfo> list_directory(const fs::path& dir, std::size_t cap) {
  std::vector<DirEntryInfo> out;
  std::error_code ec;
  fs::directory_iterator it(dir, ec);
  if (ec) throw os_error(ec.value());
  for (; it != fs::directory_iterator(); it.increment(ec)) {
    if (out.size() == cap) throw Error(fmt::format("the folder has more than {} entries", cap));
    DirEntryInfo e;
    e.name = path_to_text(it->path().filename());
    std::error_code sec;
    auto st = it->symlink_status(sec);
    e.is_symlink = !sec && fs::is_symlink(st);
    e.is_directory = !sec && fs::is_directory(st);
    e.is_file = !sec && fs::is_regular_file(st);
    out.push_back(std::move(e));
  }
  if (ec) throw os_error(ec.value());
  std::sort(out.begin(), out.end(), [](const DirEntryInfo& a, const DirEntryInfo& b) { return a.name < b.name; });
  return out;
}

void make_directory(const fs::path& dir, bool recursive) {
  std::error_code ec;
  if (recursive) {
    fs::create_directories(dir, ec);
    // create_directories reports an existing non-folder as success on some paths; check.
    if (!ec && !fs::is_directory(dir, ec)) ec = std::make_error_code(std::errc::not_a_directory);
  } else {
    if (::mkdir(dir.c_str(), 0777) != 0) ec = std::error_code(errno, std::generic_category());
  }
  if (ec) throw os_error(ec.value());
}

void write_whole_file(const fs::path& path, std::string_view bytes, const WriteFileOptions& opts, std::size_t cap) {
  struct stat st {};
  bool exists = ::lstat(path.c_str(), &st) == 0;
  if (!exists && errno != ENOENT) throw os_error(errno);
  if (exists && opts.create_new) throw os_error(EEXIST);
  if (!exists && !opts.create && !opts.create_new) throw os_error(ENOENT);
  bool link = exists && S_ISLNK(st.st_mode);
  // A link in the file's place is replaced by the new file (atomic_replace never follows it), but
  // appending would mean reading and keeping what it leads to.
  if (link && opts.append) throw Error("file is a link");
  if (exists && !link && !S_ISREG(st.st_mode)) throw Error("not a regular file");
  std::string content;
  if (opts.append && exists) content = read_regular_capped(path, cap);
  if (content.size() + bytes.size() > cap) {
    throw Error(fmt::format("the file would be larger than the {} limit", size_text(cap)));
  }
  content.append(bytes);
  atomic_replace(path, content);
}

OpenFile OpenFile::open(const fs::path& path, const Mode& m) {
  bool writable = m.write || m.append;
  if (!m.read && !writable) throw Error("the file must be opened for reading or writing");
  // A FIFO opened for writing without a reader fails with a device error rather than the type
  // check; name it for what it is.
  struct stat st {};
  if (::stat(path.c_str(), &st) == 0 && !S_ISREG(st.st_mode)) throw Error("not a regular file");
  int flags = (m.read && writable) ? O_RDWR : (writable ? O_WRONLY : O_RDONLY);
  if (m.append) flags |= O_APPEND;
  if (m.truncate && writable) flags |= O_TRUNC;
  if (m.create_new) {
    flags |= O_CREAT | O_EXCL;
  } else if (m.create) {
    flags |= O_CREAT;
  }
  // O_TRUNC on a FIFO or device would act before the type check; open without it, check, then
  // truncate the regular file.
  bool truncate = (flags & O_TRUNC) != 0;
  flags &= ~O_TRUNC;
  int fd = open_regular(path, flags | O_NOFOLLOW, 0644);
  if (truncate && ::ftruncate(fd, 0) != 0) {
    int e = errno;
    ::close(fd);
    throw os_error(e);
  }
  return OpenFile(fd, writable);
}

OpenFile::OpenFile(OpenFile&& o) noexcept : fd_(o.fd_), writable_(o.writable_) { o.fd_ = -1; }

OpenFile& OpenFile::operator=(OpenFile&& o) noexcept {
  if (this != &o) {
    if (fd_ >= 0) ::close(fd_);
    fd_ = o.fd_;
    writable_ = o.writable_;
    o.fd_ = -1;
  }
  return *this;
}

OpenFile::~OpenFile() {
  if (fd_ >= 0) ::close(fd_);
}

void OpenFile::write(std::string_view bytes) {
  if (!writable_) throw Error("the file is not open for writing");
  if (int e = write_all(fd_, bytes)) throw os_error(e);
  if (::fsync(fd_) != 0) throw os_error(errno);
}

std::string OpenFile::read_to_end(std::size_t cap) {
  auto too_large = [cap] { return Error(fmt::format("file is larger than the {} read limit", size_text(cap))); };
  if (fd_size(fd_) > cap) throw too_large();
  try {
    return read_all(fd_, cap);
  } catch (const Error&) {
    // The file grew past the cap while it was read, or the read failed.
    if (fd_size(fd_) > cap) throw too_large();
    throw;
  }
}

std::string OpenFile::read_some(std::size_t max) {
  std::string buf(max, '\0');
  for (;;) {
    ssize_t n = ::read(fd_, buf.data(), buf.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      throw os_error(errno);
    }
    buf.resize(static_cast<std::size_t>(n));
    return buf;
  }
}

}  // namespace tessaverdin::platform
