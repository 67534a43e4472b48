#include "store/events.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"

namespace tessaverdin::store {

std::filesystem::path events_path(const std::filesystem::path& session_dir) {
  return session_dir / kEventsFileName;
}

std::mutex& events_append_lock() {
  static std::mutex lock;
  return lock;
}

void append_event_line(const std::filesystem::path& session_dir, const Json& event) {
  // Built before the lock: the line and its newline leave in one write.
  std::string line = to_compact(event);
  line.push_back('\n');

  std::lock_guard<std::mutex> guard(events_append_lock());
  std::filesystem::path path = events_path(session_dir);
  // Never waits (a FIFO is refused at once, so the lock is never held across a stalled open) and
  // never follows a link, which would append to a file outside the session.
  int fd = -1;
  try {
    fd = open_regular(path, O_WRONLY | O_APPEND | O_CREAT | O_NOFOLLOW, 0644);
  } catch (const Error& e) {
    throw Error("opening " + path_to_text(path), e);
  }

  // Only this process writes the log and it does so under the lock, so the current length is
  // where the line will start.
  struct stat st {};
  bool know_length = ::fstat(fd, &st) == 0;
  int err = write_all(fd, line);
  if (err == 0 && ::fsync(fd) != 0) err = errno;
  if (err != 0 && know_length) {
    // The caller is told the append failed; leave the log as it was.
    (void)::ftruncate(fd, st.st_size);
  }
  if (::close(fd) != 0 && err == 0 && errno != EINTR) err = errno;
  if (err != 0) throw os_error(err);
}

void append_event_value(const std::filesystem::path& session_dir, Json event) {
  Json owned = std::move(event);
  append_event_line(session_dir, owned);
}

std::vector<Json> parse_event_lines(std::string_view bytes) {
  std::vector<Json> out;
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t nl = bytes.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    std::string_view line = bytes.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);

    if (!is_valid_utf8(line)) continue;
    if (trim_unicode(line).empty()) continue;
    if (auto v = try_parse_json(line)) out.push_back(std::move(*v));
  }
  return out;
}

std::vector<Json> read_event_lines(const std::filesystem::path& session_dir) {
  std::filesystem::path path = events_path(session_dir);
  struct stat st {};
  if (::stat(path.c_str(), &st) != 0) return {};
  return parse_event_lines(read_regular_file(path));
}

}  // namespace tessaverdin::store
