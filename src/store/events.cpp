#include "store/events.hpp"

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"
#include "platform/file_access.hpp"
#include "store/config.hpp"

namespace tessaverdin::store {

std::filesystem::path events_path(const std::filesystem::path& session_dir) { return session_dir / kEventsFileName; }

std::mutex& events_append_lock() {
  static std::mutex lock;
  return lock;
}

void append_event_line(const std::filesystem::path& session_dir, const Json& event) {
  // Built before the lock: the line and its newline leave in one write. It starts with the line
  // feed a torn last line needs in front of it, left out of the write when none is needed.
  std::string line(1, '\n');
  line += to_compact(event);
  line.push_back('\n');

  std::lock_guard<std::mutex> guard(events_append_lock());
  std::filesystem::path path = events_path(session_dir);
  // Never waits (a FIFO is refused at once, so the lock is never held across a stalled open) and
  // never follows a link, which would append to a file outside the session: neither one in the
  // log's place nor one swapped in for a folder on the way from the data root.
  platform::File file;
  try {
    platform::OpenFlags append;
    append.read = true;  // the last byte, below
    append.write = true;
    append.append = true;
    append.create = true;
    file =
        platform::open_regular_beneath(open_data_folder(session_dir), std::filesystem::path(kEventsFileName), append);
  } catch (const Error& e) {
    // The cause is part of the text: "opening …/events.jsonl" alone does not say what to mend.
    throw Error::showing_cause("opening " + path_to_text(path), e);
  }
  // Each step names itself and the file, so "File too large" or "No space left on device" says
  // which write of which session it stopped.
  auto fail = [&](std::string_view step, int err) {
    return Error::showing_cause(std::string(step) + " " + path_to_text(path), os_error(err));
  };

  // Only this process writes the log and it does so under the lock, so the current length is
  // where the line will start.
  platform::FileStatus before = file.status();
  if (!before.exists()) throw fail("reading", before.error);
  // A process killed inside a write leaves a last line without its line feed; glued onto it, this
  // event would be part of a line no reader can parse. The line feed goes out in the same write,
  // so the torn line ends up alone (and skipped) and nothing already written is changed.
  bool torn = false;
  if (before.size > 0) {
    char last = 0;
    platform::IoResult r = file.read_at(before.size - 1, &last, 1);
    if (r.error != 0) throw fail("reading", r.error);
    torn = r.bytes == 1 && last != '\n';
  }
  std::string_view bytes = torn ? std::string_view(line) : std::string_view(line).substr(1);

  std::string_view step = "writing";
  int err = file.write_all(bytes);
  if (err == 0 && (err = file.sync()) != 0) step = "flushing";
  if (err != 0) {
    // The caller is told the append failed; leave the log as it was.
    (void)file.truncate(before.size);
  }
  if (int e = file.close(); e != 0 && err == 0) {
    err = e;
    step = "closing";
  }
  if (err != 0) throw fail(step, err);
}

void append_event_value(const std::filesystem::path& session_dir, Json event) {
  Json owned = std::move(event);
  append_event_line(session_dir, owned);
}

bool is_usable_event_line(std::string_view line) { return is_valid_utf8(line) && !trim_unicode(line).empty(); }

void for_each_event_line(std::string_view bytes, const std::function<bool(std::string_view)>& visit) {
  std::size_t pos = 0;
  while (pos < bytes.size()) {
    std::size_t nl = bytes.find('\n', pos);
    std::size_t end = nl == std::string_view::npos ? bytes.size() : nl;
    std::string_view line = bytes.substr(pos, end - pos);
    pos = nl == std::string_view::npos ? bytes.size() : nl + 1;
    if (nl != std::string_view::npos && !line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (is_usable_event_line(line) && !visit(line)) return;
  }
}

std::optional<std::string> read_event_log(const std::filesystem::path& session_dir,
                                          std::optional<std::size_t> max_bytes) {
  std::filesystem::path path = events_path(session_dir);
  if (!platform::status(path).exists()) return std::nullopt;
  return platform::read_regular_file(path, max_bytes);
}

std::vector<Json> parse_event_lines(std::string_view bytes) {
  std::vector<Json> out;
  for_each_event_line(bytes, [&](std::string_view line) {
    if (auto v = try_parse_json(line)) out.push_back(std::move(*v));
    return true;
  });
  return out;
}

std::optional<EventLogReader> EventLogReader::open(const std::filesystem::path& session_dir) {
  std::filesystem::path path = events_path(session_dir);
  if (!platform::status(path).exists()) return std::nullopt;
  platform::File file = platform::open_for_reading(path);
  std::uint64_t size = file.size();
  return EventLogReader(std::move(file), size);
}

bool EventLogReader::fill() {
  if (at_end_) return false;
  const std::size_t had = buf_.size();
  buf_.resize(had + kBlockBytes);
  platform::IoResult r = file_.read_some(buf_.data() + had, kBlockBytes);
  buf_.resize(had + r.bytes);
  if (r.error != 0) throw os_error(r.error);
  bytes_read_ += r.bytes;
  if (r.bytes == 0) at_end_ = true;
  return r.bytes != 0;
}

std::optional<std::string_view> EventLogReader::next_piece() {
  // What was handed out last time is let go; the start of a line cut by the block stays.
  buf_.erase(0, start_);
  start_ = 0;
  // How much of the buffer is known to hold no line feed, so that a long line is searched once.
  std::size_t searched = 0;
  for (;;) {
    std::size_t first = buf_.find('\n', searched);
    if (skipping_) {
      if (first == std::string::npos) {
        buf_.clear();
        searched = 0;
        if (!fill()) return std::nullopt;
        continue;
      }
      buf_.erase(0, first + 1);
      skipping_ = false;
      searched = 0;
      continue;
    }
    if (first == std::string::npos ? buf_.size() > kMaxEventLineBytes : first > kMaxEventLineBytes) {
      // Only the first line can be this long: every later one came in the last block.
      skipping_ = true;
      continue;
    }
    if (first != std::string::npos) {
      start_ = buf_.rfind('\n') + 1;
      return std::string_view(buf_.data(), start_);
    }
    searched = buf_.size();
    if (!fill()) {
      if (buf_.empty()) return std::nullopt;
      // The last line, without its line feed.
      start_ = buf_.size();
      return std::string_view(buf_);
    }
  }
}

void for_each_logged_line(const std::filesystem::path& session_dir,
                          const std::function<bool(std::string_view)>& visit) {
  std::optional<EventLogReader> reader = EventLogReader::open(session_dir);
  if (!reader) return;
  bool more = true;
  while (more) {
    std::optional<std::string_view> piece = reader->next_piece();
    if (!piece) return;
    for_each_event_line(*piece, [&](std::string_view line) { return more = visit(line); });
  }
}

std::vector<Json> read_event_lines(const std::filesystem::path& session_dir) {
  std::vector<Json> out;
  for_each_logged_line(session_dir, [&](std::string_view line) {
    if (auto v = try_parse_json(line)) out.push_back(std::move(*v));
    return true;
  });
  return out;
}

std::string log_too_large_text(const std::filesystem::path& log, std::uint64_t size) {
  return fmt::format("the event log {} is {:.1f} MiB, more than the {} one answer can hold", path_to_text(log),
                     static_cast<double>(size) / (1024.0 * 1024.0), platform::size_text(kMaxAnsweredLogBytes));
}

std::string event_lines_answer(const std::filesystem::path& session_dir) {
  std::string out = "[";
  std::optional<EventLogReader> reader = EventLogReader::open(session_dir);
  if (reader) {
    auto refuse_over_cap = [&](std::uint64_t size) {
      if (size > kMaxAnsweredLogBytes) throw Error(log_too_large_text(events_path(session_dir), size));
    };
    refuse_over_cap(reader->size_at_open());
    // The answer is about as long as the log; the rare value written longer than it stood in the
    // file (an exponent spelled out) grows the text on its own.
    out.reserve(static_cast<std::size_t>(reader->size_at_open()) + 2);
    bool first = true;
    while (std::optional<std::string_view> piece = reader->next_piece()) {
      // A log that grew past the cap while it was read is refused all the same.
      refuse_over_cap(reader->bytes_read());
      for_each_event_line(*piece, [&](std::string_view line) {
        // The positioned form is the lighter one to parse; its writer gives the generic value's
        // bytes.
        std::optional<JsonDocument> v;
        try {
          v = parse_json_document(line);
        } catch (const Error&) {
          return true;
        }
        if (!first) out.push_back(',');
        first = false;
        append_compact(out, v->root());
        return true;
      });
    }
  }
  out.push_back(']');
  return out;
}

}  // namespace tessaverdin::store
