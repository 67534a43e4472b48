// The replay of a session's slide annotation events ("slide_annotation",
// "slide_annotation_update", "slide_annotation_delete") into the annotations as the end of the
// log leaves them. Both the index build and the MCP server list annotations this way; each reads
// the events with its own JSON value type, so the replay asks for the strings it needs.
#pragma once

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

namespace tessaverdin::search {

// One annotation alive at the end of the log.
struct LiveAnnotation {
  std::size_t created = 0;  // index of the event that last created it
  std::string content;      // geometry.content of that creation, or of a later update
  std::string color;        // style.color, likewise
};

// The string member `key` of event number `event` (of its object member `object`, when that is
// not empty); none when the event, the object or the member is missing or of another type.
using EventString =
    std::function<std::optional<std::string_view>(std::size_t event, std::string_view object, std::string_view key)>;

// Replays events 0 .. event_count-1 in order. A creation needs a non-empty string
// annotation_id; an update or delete of an id that is not alive changes nothing; an update
// changes only the content and the colour it gives as strings. Every annotation alive at the end
// appears once, at the place of its first creation (also when it was deleted and created again),
// with the fields of its last creation.
std::vector<LiveAnnotation> replay_annotations(std::size_t event_count, const EventString& string_at);

}  // namespace tessaverdin::search
