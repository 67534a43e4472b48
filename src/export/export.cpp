/*
 * Builds the two session exports from the event log. Each log line that parses as JSON is either
 * copied into export.json as it stands or, for Markdown, turned by to_item into an ExportItem of
 * one of five kinds. Lines of an unknown kind, and transcripts without text, are dropped.
 * render_items sorts the items by timestamp and writes headings, quotes and bullets. export_json
 * builds its text piece by piece while reading the log and reads the session record only
 * afterwards.
 */
#include "export/export.hpp"

#include <algorithm>
#include <cstdint>
#include <functional>
#include <limits>
#include <variant>

#include <fmt/format.h>

#include "common/json_convert.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"
#include "store/events.hpp"

namespace fs = std::filesystem;

namespace tessaverdin::exports {

namespace {

struct SlideChange {
  std::int64_t page = 0;
};
struct Transcript {
  std::string text;
};
struct Marker {
  std::string marker;
  std::string note;
};
struct RecordingStart {};
struct RecordingStop {};

// One renderable event: its position in milliseconds and the payload for its kind.
struct ExportItem {
  std::uint64_t timestamp_ms = 0;
  std::variant<SlideChange, Transcript, Marker, RecordingStart, RecordingStop> body;
};

// A missing, non-integer or negative timestamp becomes 0, which sorts the event before the others.
std::uint64_t position_of(const Json& ev) {
  auto it = ev.find("timestamp_ms");
  if (it == ev.end()) return 0;
  if (it->is_number_unsigned()) return it->get<std::uint64_t>();
  if (it->is_number_integer()) {
    std::int64_t v = it->get<std::int64_t>();
    return v < 0 ? 0 : static_cast<std::uint64_t>(v);
  }
  return 0;
}

// Unsigned values above the int64 maximum, and values that are not integers, become page 0.
std::int64_t page_of(const Json& ev) {
  auto it = ev.find("slide_page");
  if (it == ev.end()) return 0;
  if (it->is_number_unsigned()) {
    std::uint64_t v = it->get<std::uint64_t>();
    return v > static_cast<std::uint64_t>(std::numeric_limits<std::int64_t>::max()) ? 0 : static_cast<std::int64_t>(v);
  }
  if (it->is_number_integer()) return it->get<std::int64_t>();
  return 0;
}

const std::string* string_at(const Json& ev, const char* key) {
  auto it = ev.find(key);
  if (it == ev.end() || !it->is_string()) return nullptr;
  return &it->get_ref<const std::string&>();
}

std::optional<ExportItem> to_item(const Json& ev) {
  if (!ev.is_object()) return std::nullopt;
  const std::string* kind = string_at(ev, "t");
  if (kind == nullptr) return std::nullopt;
  ExportItem item;
  item.timestamp_ms = position_of(ev);
  if (*kind == "slide_change") {
    item.body = SlideChange{page_of(ev)};
  } else if (*kind == "transcript") {
    const std::string* text = string_at(ev, "text");
    if (text == nullptr) return std::nullopt;
    item.body = Transcript{*text};
  } else if (*kind == "marker") {
    const std::string* marker = string_at(ev, "marker");
    const std::string* note = string_at(ev, "note");
    // A marker without a marker string falls back to the fixed symbol above; a missing note
    // renders as empty text.
    item.body = Marker{marker ? *marker : std::string("\U0001F4CD"), note ? *note : std::string()};
  } else if (*kind == "recording_start") {
    item.body = RecordingStart{};
  } else if (*kind == "recording_stop") {
    item.body = RecordingStop{};
  } else {
    return std::nullopt;
  }
  return item;
}

// Turns the log's usable values into `visit` calls, one line parsed at a time.
void for_each_event_value(const fs::path& session_dir, const std::function<void(Json&)>& visit) {
  // Lines that do not parse as JSON never reach visit.
  store::for_each_logged_line(session_dir, [&](std::string_view line) {
    if (std::optional<Json> v = try_parse_json(line)) visit(*v);
    return true;
  });
}

std::vector<ExportItem> items_of(const std::vector<Json>& events) {
  std::vector<ExportItem> items;
  for (const auto& ev : events) {
    if (auto item = to_item(ev)) items.push_back(std::move(*item));
  }
  return items;
}

std::string render_items(const store::SessionMeta& meta, std::vector<ExportItem> items) {
  std::string md = fmt::format("# {} \u2014 {}\n\n", meta.course, meta.date);
  // The stable sort keeps log order among equal timestamps, such as a slide change and a
  // transcript that are both at 0.
  std::stable_sort(items.begin(), items.end(),
                   [](const ExportItem& a, const ExportItem& b) { return a.timestamp_ms < b.timestamp_ms; });

  // A recording start writes a Pre-slide heading only until the first slide change has been
  // written; later starts add nothing.
  bool slide_written = false;
  for (const auto& item : items) {
    std::string time = format_position(item.timestamp_ms);
    if (auto* s = std::get_if<SlideChange>(&item.body)) {
      md += fmt::format("\n## Slide {}\n", s->page);
      md += fmt::format("_{}_ \u2014 slide change\n\n", time);
      slide_written = true;
    } else if (auto* t = std::get_if<Transcript>(&item.body)) {
      md += "> ";
      md += trim_unicode(t->text);
      md += "\n\n";
    } else if (auto* m = std::get_if<Marker>(&item.body)) {
      md += fmt::format("- {} _{}_ **Note:** {}\n", m->marker, time, m->note);
    } else if (std::holds_alternative<RecordingStart>(item.body)) {
      if (!slide_written) {
        md += "\n## Pre-slide\n";
        md += fmt::format("_{}_ \u2014 recording started\n\n", time);
      }
    } else {
      // Only RecordingStop reaches this branch, since it is the last of the five alternatives.
      md += fmt::format("\n_{}_ \u2014 recording stopped\n", time);
    }
  }
  return md;
}

}  // namespace

std::vector<Json> read_session_events(const fs::path& session_dir) { return store::read_event_lines(session_dir); }

// Example: 125000 ms gives "2:05", and 3725000 ms gives "62:05".
std::string format_position(std::uint64_t ms) { return fmt::format("{}:{:02}", ms / 60000, (ms / 1000) % 60); }

Json export_document(const store::SessionMeta& meta, const std::vector<Json>& events) {
  Json out = Json::object();
  out["events"] = Json(events);
  out["session"] = to_sorted(store::session_meta_to_json(meta));
  return out;
}

std::string render_markdown(const store::SessionMeta& meta, const std::vector<Json>& events) {
  return render_items(meta, items_of(events));
}

// Both exports take the log one line at a time: what a long lecture costs is the text written,
// not a tree of every value (and a copy of it) many times the log's size.
fs::path export_json(const fs::path& session_dir) {
  // The text of to_pretty(export_document(...)), written member by member: "events" comes first
  // in key order, each value in its place in the array.
  std::string text = "{\n  \"events\": ";
  // any decides between opening the array for the first event and writing a comma before later
  // ones; with no events the literal "[]" is written instead.
  bool any = false;
  for_each_event_value(session_dir, [&](Json& v) {
    text += any ? ",\n    " : "[\n    ";
    any = true;
    append_pretty(text, v, 2);
  });
  text += any ? "\n  ],\n  \"session\": " : "[],\n  \"session\": ";
  // The record is read only after the log. A failure here still writes nothing, because the file
  // is replaced only at the end.
  store::SessionMeta meta = store::read_session(session_dir);
  append_pretty(text, to_sorted(store::session_meta_to_json(meta)), 1);
  text += "\n}";
  fs::path target = session_dir / kExportJsonName;
  platform::atomic_replace(target, text);
  return target;
}

fs::path export_markdown(const fs::path& session_dir) {
  std::vector<ExportItem> items;
  for_each_event_value(session_dir, [&](Json& v) {
    if (auto item = to_item(v)) items.push_back(std::move(*item));
  });
  store::SessionMeta meta = store::read_session(session_dir);
  fs::path target = session_dir / kExportMarkdownName;
  platform::atomic_replace(target, render_items(meta, std::move(items)));
  return target;
}

}  // namespace tessaverdin::exports
