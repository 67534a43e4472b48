/*
 * Runs AnnotationReplay with the event index as Kept, so each LiveAnnotation records which event
 * last created it.
 */
#include "search/annotation_replay.hpp"

namespace tessaverdin::search {

std::vector<LiveAnnotation> replay_annotations(std::size_t event_count, const EventString& string_at) {
  AnnotationReplay<std::size_t> replay;
  for (std::size_t i = 0; i < event_count; ++i) {
    replay.add(
        string_at(i, {}, "t"), string_at(i, {}, "annotation_id"),
        [&](std::string_view object, std::string_view key) { return string_at(i, object, key); }, [i] { return i; });
  }
  std::vector<LiveAnnotation> out;
  for (auto& live : replay.finish()) out.push_back({live.kept, std::move(live.content), std::move(live.color)});
  return out;
}

}  // namespace tessaverdin::search
