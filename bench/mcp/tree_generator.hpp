// A reproducible data folder for the benchmark: courses of lecture sessions in the desktop
// program's formats (session.json through the store's writer; events.jsonl as compact
// key-sorted lines with transcript segments, markers and annotations; two documents per
// session with text sidecars).
#pragma once

#include <cstddef>
#include <filesystem>
#include <string>

namespace tessaverdin::bench {

struct TreeShape {
  std::size_t courses = 10;
  std::size_t sessions = 500;             // spread over the courses
  std::size_t segments_per_session = 600;  // about 50 minutes of 5-second segments
  std::size_t markers_per_session = 12;
  std::size_t annotations_per_session = 16;
  std::size_t pages_per_document = 24;
};

// The word that occurs exactly once in the whole tree (a transcript of the last session).
inline constexpr const char* kRareWord = "thermohaline";
// A word that occurs in most segments.
inline constexpr const char* kCommonWord = "energy";

struct TreeStats {
  std::size_t files = 0;
  std::size_t bytes = 0;
};

// Writes <root> (the data root, <home>/Tessaverdin); the folder must not exist yet.
TreeStats generate_tree(const std::filesystem::path& root, const TreeShape& shape);

}  // namespace tessaverdin::bench
