#include "search/annotation_replay.hpp"

#include <unordered_map>
#include <unordered_set>

namespace tessaverdin::search {

std::vector<LiveAnnotation> replay_annotations(std::size_t event_count, const EventString& string_at) {
  std::unordered_map<std::string, LiveAnnotation> live;
  std::unordered_set<std::string> placed;
  std::vector<std::string> order;
  for (std::size_t i = 0; i < event_count; ++i) {
    auto t = string_at(i, {}, "t");
    if (!t) continue;
    auto id = string_at(i, {}, "annotation_id");
    if (!id) continue;
    if (*t == "slide_annotation") {
      if (id->empty()) continue;
      std::string key(*id);
      if (placed.insert(key).second) order.push_back(key);
      live[key] = LiveAnnotation{i, std::string(string_at(i, "geometry", "content").value_or("")),
                                 std::string(string_at(i, "style", "color").value_or(""))};
    } else if (*t == "slide_annotation_update") {
      auto it = live.find(std::string(*id));
      if (it == live.end()) continue;
      if (auto content = string_at(i, "geometry", "content")) it->second.content = std::string(*content);
      if (auto color = string_at(i, "style", "color")) it->second.color = std::string(*color);
    } else if (*t == "slide_annotation_delete") {
      live.erase(std::string(*id));
    }
  }
  std::vector<LiveAnnotation> out;
  out.reserve(live.size());
  for (const std::string& id : order) {
    auto it = live.find(id);
    if (it != live.end()) out.push_back(std::move(it->second));
  }
  return out;
}

}  // namespace tessaverdin::search
