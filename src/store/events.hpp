// The session event log, events.jsonl: one compact JSON value per line, append-only. Every
// writer in the program (front end events, recorder, audio import, transcribers) goes through
// `append_event_line`, which holds the process-wide `events_append_lock` so that lines never
// interleave. Readers take no lock and tolerate whatever a crash or a concurrent writer can leave
// behind.
#pragma once

#include <cstddef>
#include <filesystem>
#include <functional>
#include <mutex>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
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

// Every usable line of the session's events.jsonl that is exactly one JSON value, in file
// order; a missing file is an empty log. Throws as read_event_log.
std::vector<Json> read_event_lines(const std::filesystem::path& session_dir);
// The same over bytes already read.
std::vector<Json> parse_event_lines(std::string_view bytes);

}  // namespace tessaverdin::store
