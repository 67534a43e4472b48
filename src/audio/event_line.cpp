// PROVISIONAL: a private copy of the store's append routine, with the same behaviour (one
// process-wide lock, open-append-create, the line and its newline in one write, fsync, a failed
// write truncated back). Replace the body with store::append_event_line once store/events.hpp
// is on this branch, so that all appends share the store's one lock.
#include "audio/event_line.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>
#include <mutex>

#include "common/error.hpp"
#include "common/text.hpp"

namespace tessaverdin::audio {

namespace {
std::mutex g_append_lock;
}

void append_session_event(const std::filesystem::path& session_dir, const Json& event) {
  std::lock_guard<std::mutex> g(g_append_lock);
  const auto path = session_dir / "events.jsonl";
  int fd = ::open(path.c_str(), O_WRONLY | O_APPEND | O_CREAT | O_CLOEXEC | O_NONBLOCK, 0644);
  if (fd < 0) throw os_error("opening " + path_to_text(path), errno);
  std::string line = to_compact(event);
  line.push_back('\n');
  struct stat st {};
  const bool have_size = ::fstat(fd, &st) == 0;
  ssize_t w;
  do {
    w = ::write(fd, line.data(), line.size());
  } while (w < 0 && errno == EINTR);
  int err = w < 0 ? errno : (static_cast<std::size_t>(w) != line.size() ? EIO : 0);
  if (err != 0 && have_size && w > 0) {
    if (::ftruncate(fd, st.st_size) != 0) {
    }
  }
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  ::close(fd);
  if (err != 0) throw os_error(err);
}

}  // namespace tessaverdin::audio
