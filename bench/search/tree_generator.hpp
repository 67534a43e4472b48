// A deterministic generator of data trees for the benchmarks: N sessions of about one lecture
// hour each, spread over ten courses, written in the desktop program's formats (session.json,
// events.jsonl, PDF text sidecars). The same (root, sessions) always gives the same bytes.
//
// Per session: ~1,000 transcript lines, 80 slide pages in two documents, 30 live annotations
// (created 32, two deleted, five updated), plus recording, slide-change and marker events.
// Words come from a synthetic vocabulary with a Zipf-like distribution, so common and rare
// words exist in known proportions; a few marker words are planted at known places.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <vector>

namespace tessaverdin::bench {

struct TreeShape {
  std::size_t sessions = 10;
  std::size_t transcript_lines = 1000;
  std::size_t slide_pages = 80;  // split 50 + 30 over two documents
  std::size_t annotations = 30;  // alive at the end: two thirds highlights, one third notes
};

// Planted words (not in the vocabulary):
//  - kRareWord: in one transcript line of every 7th session (sessions 0, 7, 14, ...).
//  - kPhrase: the first transcript line of every session contains it.
inline constexpr const char* kRareWord = "quasarfluxion";
inline constexpr const char* kPhrase = "spectral decomposition theorem";

inline constexpr const char* kCourses[] = {"Algebra", "Analysis",  "Physics",    "Chemistry",   "Biology",
                                           "History", "Economics", "Statistics", "Informatics", "Philosophy"};

// The vocabulary word of frequency rank `rank` (0 = most common).
std::string vocabulary_word(std::size_t rank);

// Writes the tree under `data_root` (created if missing). Returns the number of files written.
std::size_t generate_tree(const std::filesystem::path& data_root, const TreeShape& shape);

}  // namespace tessaverdin::bench
