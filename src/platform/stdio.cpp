/*
 * Reads and writes standard input and output, retrying after EINTR. When a stream is non-blocking,
 * they block in poll until it is ready instead of spinning on EAGAIN.
 */
#include "platform/stdio.hpp"

#include <poll.h>
#include <unistd.h>

#include <cerrno>

namespace tessaverdin::platform {

namespace {

// The timeout is infinite and the result is ignored; the caller's retried read or write reports
// any real error.
void wait_for(int fd, short events) {
  struct pollfd p {};
  p.fd = fd;
  p.events = events;
  ::poll(&p, 1, -1);
}

}  // namespace

IoResult read_standard_input(void* buf, std::size_t n) noexcept {
  for (;;) {
    ssize_t r = ::read(STDIN_FILENO, buf, n);
    // A result of 0 is end of input, passed on as 0 bytes with no error.
    if (r >= 0) return {static_cast<std::size_t>(r), 0};
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_for(STDIN_FILENO, POLLIN);
      continue;
    }
    return {0, errno};
  }
}

int write_standard_output(std::string_view bytes) noexcept {
  while (!bytes.empty()) {
    ssize_t n = ::write(STDOUT_FILENO, bytes.data(), bytes.size());
    if (n > 0) {
      bytes.remove_prefix(static_cast<std::size_t>(n));
      continue;
    }
    // A zero-byte write with bytes still left is reported as EIO, so the loop cannot spin forever.
    if (n == 0) return EIO;
    if (errno == EINTR) continue;
    if (errno == EAGAIN || errno == EWOULDBLOCK) {
      wait_for(STDOUT_FILENO, POLLOUT);
      continue;
    }
    return errno;
  }
  return 0;
}

}  // namespace tessaverdin::platform
