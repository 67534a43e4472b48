// The engine side of one search: the parsed query (query.hpp) with the course and kind filters
// added to it, and the best candidates collected, on one thread or spread over several.
//
// Matching a query whose terms have many postings is spread over threads, each matching one
// range of document ids on its own reader of the same database; the threads and their readers
// are kept between searches. Every reader sees the same statistics, so the weights are those of
// a single match, and merging the per-range best lists gives exactly the single match's result,
// order of equal weights included.
#pragma once

#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include <xapian.h>

#include "search/query.hpp"

namespace tessaverdin::search {

struct MatchRequest {
  std::string text;                           // the trimmed query
  std::optional<std::string> course;          // only this course
  bool wanted[4] = {true, true, true, true};  // by ChunkKind
  Xapian::doccount limit = 0;                 // candidates wanted
  bool with_data = false;                     // also read the stored data of the candidates returned
};

struct Candidate {
  double weight = 0;
  Xapian::docid docid = 0;
  std::string data;  // the document's stored data, when asked for
  bool operator==(const Candidate&) const = default;
};

// How many threads a query is worth: one per so many postings of its terms, at most the
// processors (and 8).
unsigned match_threads(const Xapian::Database& db, const Xapian::Query& parsed);

// The best `request.limit` candidates, best first and, among equal weights, lowest id first (the
// engine's own order). `folder` is the database's real folder, which each thread of a spread
// match reads through its own reader; when one cannot be opened (a build removed it meanwhile)
// the match runs on `db` alone. Throws Error "parse query: {e}" or "search: {e}", and the
// engine's text when stored data cannot be read.
std::vector<Candidate> match_candidates(const Xapian::Database& db, const std::filesystem::path& folder,
                                        const MatchRequest& request, unsigned threads);

// Closes the readers the threads of spread matches keep (they also close on their own after a
// while unused), so that the files of an index just replaced or deleted are freed at once.
void release_match_readers();

}  // namespace tessaverdin::search
