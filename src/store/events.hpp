// The session event log, events.jsonl: one compact JSON value per line, append-only. Every
// writer in the program (front end events, recorder, audio import, transcribers) goes through
// `append_event_line`, which holds the process-wide `events_append_lock` so that lines never
// interleave. Readers take no lock and tolerate whatever a crash or a concurrent writer can leave
// behind.
#pragma once

#include <cstddef>
#include <cstdint>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/call_limits.hpp"
#include "common/json.hpp"
#include "platform/file.hpp"
#include "store/session_layout.hpp"

namespace tessaverdin::store {

// <session folder>/events.jsonl
std::filesystem::path events_path(const std::filesystem::path& session_dir);

// Serialises every append of the process (across all sessions). Guards no memory; callers other
// than `append_event_line` should not need it.
std::mutex& events_append_lock();

// Appends `event` (compact, keys sorted) plus "\n" to the session's events.jsonl, creating the
// file when missing. The line goes out in one write and is fsynced before the lock is released.
// A log whose last byte is not "\n" (a process killed inside a write) gets one first, in that
// same write, so the new line is whole and the torn one stays a line of its own; nothing already
// in the file is changed.
// Guarantee: when this throws after the file was opened, the file is truncated back to its length
// before the call, so a failed append never leaves a fragment for the next line to glue onto.
// Errors, each "{step} {path}: {cause}" with the cause kept as the chain's next link: opening
// fails -> "opening {path}" (the folder is not created) with the OS error, "not a regular file"
// for a FIFO, device or folder in the file's place (refused at once, the lock is never held
// across a stalled open), or "file is a link" for a link there (never followed); the log's end
// cannot be read -> "reading {path}"; the write, the fsync or the close fails -> "writing",
// "flushing" or "closing {path}", with the OS error.
void append_event_line(const std::filesystem::path& session_dir, const Json& event);
// Same, taking the value over; it is released after the append whatever the outcome.
void append_event_value(const std::filesystem::path& session_dir, Json event);

// The rules every reader of an event log shares. Lines end at "\n" (one "\r" before it is
// dropped); a last line without "\n" counts. A line is usable when it is valid UTF-8 and not
// blank after trimming Unicode white space; whether it is one JSON value is for the caller's
// parser to say (a torn line of a crashed or concurrent append is not, and is skipped too).
bool is_usable_event_line(std::string_view line);
// Calls `visit` with each usable line of `bytes` in file order until it returns false.
void for_each_event_line(std::string_view bytes, const std::function<bool(std::string_view)>& visit);

// The bytes of the session's events.jsonl, or none when nothing is there (or its metadata
// cannot be read). `max_bytes`: refuse a larger file (EFBIG) without reading past the cap.
// Throws Error with the OS text when the file exists but cannot be read (a FIFO or folder in its
// place included).
std::optional<std::string> read_event_log(const std::filesystem::path& session_dir,
                                          std::optional<std::size_t> max_bytes = std::nullopt);

// No writer of the program makes a longer line: the page's events arrive inside one call, whose
// text is capped, and the program's own lines are short. A reader passes over a longer line as
// over one that does not parse, without ever holding it.
inline constexpr std::size_t kMaxEventLineBytes = kMaxCallBytes;

// A session's log read from its start a block at a time, so that a reader holds one piece of it
// and never the whole file, however long the lecture.
class EventLogReader {
 public:
  // The bytes asked of the file at once; a piece is about this long.
  static constexpr std::size_t kBlockBytes = std::size_t{1} << 20;

  // None when nothing is at <session folder>/events.jsonl (or its metadata cannot be read).
  // Throws Error with the OS text when something is there that cannot be opened for reading (a
  // FIFO or folder in its place included), as read_event_log does.
  static std::optional<EventLogReader> open(const std::filesystem::path& session_dir);

  // The file's size when it was opened.
  std::uint64_t size_at_open() const noexcept { return size_at_open_; }
  // The bytes read from the file so far, lines passed over included.
  std::uint64_t bytes_read() const noexcept { return bytes_read_; }

  // The next whole lines of the log, each with its "\n" (only the last piece of a log that does
  // not end with one lacks it), about kBlockBytes unless one line is longer; none at the end. A
  // line longer than kMaxEventLineBytes is left out. Valid until the next call. Throws Error with
  // the OS text when a read fails.
  std::optional<std::string_view> next_piece();

 private:
  explicit EventLogReader(platform::File file, std::uint64_t size) : file_(std::move(file)), size_at_open_(size) {}
  // Reads one more block onto the end of the buffer; false at the end of the file.
  bool fill();

  platform::File file_;
  std::uint64_t size_at_open_ = 0;
  std::uint64_t bytes_read_ = 0;
  std::string buf_;
  std::size_t start_ = 0;  // where the bytes not yet handed out begin in buf_
  bool skipping_ = false;  // inside a line too long to hold, until its "\n"
  bool at_end_ = false;
};

// Calls `visit` with each usable line of the session's log in file order (the rules of
// for_each_event_line) until it returns false; a missing log has none. Holds one piece of the
// log at a time. Throws as EventLogReader.
void for_each_logged_line(const std::filesystem::path& session_dir, const std::function<bool(std::string_view)>& visit);

// Every usable line of the session's events.jsonl that is exactly one JSON value, in file
// order; a missing file is an empty log. Throws as EventLogReader.
std::vector<Json> read_event_lines(const std::filesystem::path& session_dir);
// The same over bytes already read.
std::vector<Json> parse_event_lines(std::string_view bytes);

// The largest log that is answered whole, as read_events answers and the MCP server's
// get_session: the page holds such an answer as text and as parsed values at once, in its two
// script worlds, so one answer is kept to the size of the largest file the page may read whole
// through its file access. A lecture with 200,000 markers, each with a short note, is about
// 20 MiB.
inline constexpr std::size_t kMaxAnsweredLogBytes = std::size_t{32} << 20;
// "the event log {path} is {size}, more than the 32 MiB one answer can hold"
std::string log_too_large_text(const std::filesystem::path& log, std::uint64_t size);

// The compact JSON text of the array read_event_lines gives (each value as to_compact writes
// it), written from one line at a time: what the log costs is the answer's text, not a tree of
// values many times its size. A log larger than kMaxAnsweredLogBytes, when opened or by the time
// it has been read, is refused with log_too_large_text. Throws as EventLogReader otherwise.
std::string event_lines_answer(const std::filesystem::path& session_dir);

}  // namespace tessaverdin::store
