// The candidate collector: spreading a match over threads must give exactly what one thread
// gives, order of equal weights included, and fall back to one reader when another cannot open.
#include <gtest/gtest.h>

#include "search/match.hpp"
#include "search/schema.hpp"
#include "support/temp_dir.hpp"

namespace tessaverdin::search {
namespace {

namespace fs = std::filesystem;

// 3,000 short documents over a small vocabulary, many of them identical (equal weights), in two
// courses and four kinds; each document's data names its number.
fs::path make_database(const fs::path& dir, std::uint64_t seed = 12345) {
  const char* words[] = {"alpha", "beta", "gamma", "delta", "eps", "zeta", "eta", "theta"};
  Xapian::WritableDatabase db(dir.native(), Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
  Xapian::TermGenerator tg;
  std::uint64_t x = seed;
  for (int d = 0; d < 3000; ++d) {
    x = x * 6364136223846793005ULL + 1442695040888963407ULL;
    std::string text;
    int n = d % 5 == 0 ? 3 : 1 + static_cast<int>((x >> 33) % 9);
    for (int w = 0; w < n; ++w) text += std::string(words[d % 5 == 0 ? w : (x >> (w * 3 + 7)) % 8]) + " ";
    Xapian::Document doc;
    doc.add_boolean_term(boolean_term(IndexFields::course, d % 3 == 0 ? "Physics" : "Algebra"));
    doc.add_boolean_term(boolean_term(IndexFields::source, chunk_kind_name(static_cast<ChunkKind>(d % 4))));
    doc.set_data("chunk " + std::to_string(d));
    tg.set_document(doc);
    tg.index_text(text);
    db.add_document(doc);
  }
  db.commit();
  return dir;
}

TEST(MatchCandidates, ThreadsGiveExactlyTheSingleThreadResult) {
  testing::TempDir tmp;
  fs::path folder = make_database(tmp / "db");
  Xapian::Database db(folder.native());
  struct Case {
    const char* text;
    std::optional<std::string> course;
    bool wanted[4];
    Xapian::doccount limit;
  };
  const Case cases_table[] = {
      {"alpha", std::nullopt, {true, true, true, true}, 40},
      {"alpha beta gamma", std::nullopt, {true, true, true, true}, 400},
      {"\"alpha beta\"", std::nullopt, {true, true, true, true}, 1},
      {"theta eta", std::string("Physics"), {true, true, true, true}, 40},
      {"delta", std::string("Algebra"), {false, false, false, true}, 400},
      {"zeta", std::nullopt, {false, false, false, false}, 40},
      {"alpha OR beta", std::nullopt, {true, true, true, true}, 5000},
  };
  for (const auto& s : cases_table) {
    SCOPED_TRACE(s.text);
    MatchRequest request;
    request.text = s.text;
    request.course = s.course;
    std::copy(std::begin(s.wanted), std::end(s.wanted), std::begin(request.wanted));
    request.limit = s.limit;
    auto one = match_candidates(db, folder, request, 1);
    EXPECT_LE(one.size(), s.limit);
    for (unsigned threads : {2u, 3u, 8u}) {
      SCOPED_TRACE(threads);
      EXPECT_EQ(match_candidates(db, folder, request, threads), one);
    }
    // A folder that cannot be opened again: the same result from the one open reader.
    EXPECT_EQ(match_candidates(db, tmp / "gone", request, 4), one);

    // With the stored data: each candidate's own, on one thread and on several.
    request.with_data = true;
    for (unsigned threads : {1u, 3u}) {
      auto with = match_candidates(db, folder, request, threads);
      ASSERT_EQ(with.size(), one.size());
      for (std::size_t i = 0; i < with.size(); ++i) {
        EXPECT_EQ(with[i].docid, one[i].docid);
        EXPECT_EQ(with[i].data, db.get_document(with[i].docid).get_data());
      }
    }
  }
}

// The threads keep their readers between searches; a folder removed and made again with other
// documents (as many, so the last id is the same) must be read afresh.
TEST(MatchCandidates, AReaderKeptBetweenSearchesIsOpenedAgainForAFolderMadeAgain) {
  testing::TempDir tmp;
  fs::path folder = tmp / "db";
  MatchRequest request;
  request.text = "alpha beta";
  request.limit = 50;
  request.with_data = true;
  for (std::uint64_t seed : {12345u, 999u, 4242u}) {
    SCOPED_TRACE(seed);
    fs::remove_all(folder);
    make_database(folder, seed);
    Xapian::Database db(folder.native());
    auto one = match_candidates(db, folder, request, 1);
    EXPECT_EQ(match_candidates(db, folder, request, 4), one);
  }
}

std::size_t open_files_under(const fs::path& dir) {
  std::string prefix = fs::canonical(dir).string() + "/";
  std::size_t n = 0;
  for (const auto& e : fs::directory_iterator("/proc/self/fd")) {
    std::error_code ec;
    fs::path target = fs::read_symlink(e.path(), ec);
    if (!ec && target.string().rfind(prefix, 0) == 0) ++n;
  }
  return n;
}

// What the threads keep open is let go on request (a build or a delete asks), so a replaced
// or deleted index does not hold its disk space.
TEST(MatchCandidates, ReleasedReadersKeepNoFileOfTheIndexOpen) {
  testing::TempDir tmp;
  fs::path folder = make_database(tmp / "db");
  MatchRequest request;
  request.text = "alpha beta";
  request.limit = 50;
  {
    Xapian::Database db(folder.native());
    EXPECT_FALSE(match_candidates(db, folder, request, 4).empty());
  }
  EXPECT_GT(open_files_under(folder), 0u);  // kept for the next search
  release_match_readers();
  EXPECT_EQ(open_files_under(folder), 0u);
}

TEST(MatchCandidates, FewPostingsStayOnOneThread) {
  testing::TempDir tmp;
  fs::path folder = make_database(tmp / "db");
  Xapian::Database db(folder.native());
  EXPECT_EQ(match_threads(db, parse_query_text("alpha beta")), 1u);
}

}  // namespace
}  // namespace tessaverdin::search
