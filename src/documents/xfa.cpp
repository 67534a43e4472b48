#include "documents/xfa.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <string>

namespace tessaverdin::documents {

bool has_xfa_marker(std::string_view bytes) noexcept {
  if (bytes.size() > kXfaScanLimit) bytes = bytes.substr(0, kXfaScanLimit);
  if (bytes.size() < 5) return false;
  constexpr std::string_view marker = "/XFA";
  for (std::size_t at = bytes.find(marker); at != std::string_view::npos; at = bytes.find(marker, at + 1)) {
    std::size_t next = at + marker.size();
    if (next >= bytes.size()) return false;
    switch (bytes[next]) {
      case '\t':
      case '\n':
      case '\r':
      case ' ':
      case '<':
      case '[':
        return true;
      default:
        break;
    }
  }
  return false;
}

bool pdf_has_xfa(const std::filesystem::path& pdf) noexcept {
  try {
    int fd = ::open(pdf.c_str(), O_RDONLY | O_CLOEXEC | O_NONBLOCK);
    if (fd < 0) return false;
    struct stat st {};
    if (::fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      ::close(fd);
      return false;
    }
    std::string buf(kXfaScanLimit, '\0');
    std::size_t have = 0;
    while (have < buf.size()) {
      ssize_t n = ::read(fd, buf.data() + have, buf.size() - have);
      if (n < 0 && errno == EINTR) continue;
      if (n < 0) {
        ::close(fd);
        return false;
      }
      if (n == 0) break;
      have += static_cast<std::size_t>(n);
    }
    ::close(fd);
    buf.resize(have);
    return has_xfa_marker(buf);
  } catch (...) {
    return false;
  }
}

}  // namespace tessaverdin::documents
