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
#include <unordered_map>
#include <unordered_set>
#include <utility>
#include <vector>

namespace tessaverdin::search {

// The replay one event at a time, in file order, for a reader that takes the log a line at a
// time: it keeps the annotations alive so far and the ids already placed, never the events, so
// what it holds grows with the live annotations and not with the log. `Kept` is what a reader
// keeps of a creating event (its own fields, or its line) for the result.
//
// A creation needs a non-empty string annotation_id; an update or delete of an id that is not
// alive changes nothing; an update changes only the content and the colour it gives as strings.
// Every annotation alive at the end appears once, at the place of its first creation (also when
// it was deleted and created again), with the fields of its last creation.
template <class Kept>
class AnnotationReplay {
 public:
  struct Live {
    Kept kept;            // of the event that last created it
    std::string content;  // geometry.content of that creation, or of a later update
    std::string color;    // style.color, likewise
  };

  // One event: its "t" and "annotation_id" when they are strings, and geometry.content and
  // style.color when they are strings (asked for only when the event needs them). `keep` is
  // called for a creation only.
  void add(std::optional<std::string_view> t, std::optional<std::string_view> id,
           const std::function<std::optional<std::string_view>(std::string_view object, std::string_view key)>& member,
           const std::function<Kept()>& keep) {
    if (!t || !id) return;
    if (*t == "slide_annotation") {
      if (id->empty()) return;
      std::string key(*id);
      if (placed_.insert(key).second) order_.push_back(key);
      live_.insert_or_assign(std::move(key), Live{keep(), std::string(member("geometry", "content").value_or("")),
                                                  std::string(member("style", "color").value_or(""))});
    } else if (*t == "slide_annotation_update") {
      auto it = live_.find(std::string(*id));
      if (it == live_.end()) return;
      if (auto content = member("geometry", "content")) it->second.content = std::string(*content);
      if (auto color = member("style", "color")) it->second.color = std::string(*color);
    } else if (*t == "slide_annotation_delete") {
      live_.erase(std::string(*id));
    }
  }

  // The annotations alive at the end, in the order of their first creation.
  std::vector<Live> finish() {
    std::vector<Live> out;
    out.reserve(live_.size());
    for (const std::string& id : order_) {
      auto it = live_.find(id);
      if (it != live_.end()) out.push_back(std::move(it->second));
    }
    live_.clear();
    return out;
  }

 private:
  std::unordered_map<std::string, Live> live_;
  std::unordered_set<std::string> placed_;
  std::vector<std::string> order_;
};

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

// Replays events 0 .. event_count-1 in order, as AnnotationReplay does.
std::vector<LiveAnnotation> replay_annotations(std::size_t event_count, const EventString& string_at);

}  // namespace tessaverdin::search
