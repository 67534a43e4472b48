#include "search/match.hpp"

#include <algorithm>
#include <thread>

#include "common/error.hpp"
#include "search/engine.hpp"
#include "search/query.hpp"
#include "search/schema.hpp"

namespace tessaverdin::search {

namespace fs = std::filesystem;

namespace {

// The course and kind filters, inside the engine query so that the collector ranks only chunks
// that pass them.
Xapian::Query with_filters(Xapian::Query q, const std::optional<std::string>& course, const bool (&wanted)[4]) {
  std::vector<Xapian::Query> filters;
  if (course) filters.emplace_back(boolean_term(IndexFields::course, *course));
  if (!std::all_of(std::begin(wanted), std::end(wanted), [](bool w) { return w; })) {
    std::vector<Xapian::Query> kinds;
    for (ChunkKind k : kAllChunkKinds) {
      if (wanted[static_cast<int>(k)]) kinds.emplace_back(boolean_term(IndexFields::source, chunk_kind_name(k)));
    }
    filters.push_back(kinds.empty() ? Xapian::Query::MatchNothing
                                    : Xapian::Query(Xapian::Query::OP_OR, kinds.begin(), kinds.end()));
  }
  if (filters.empty()) return q;
  return Xapian::Query(Xapian::Query::OP_FILTER, q,
                       Xapian::Query(Xapian::Query::OP_AND, filters.begin(), filters.end()));
}


// Restricts a query to the document ids [lo, hi). It claims to match every document, so that the
// query's own terms drive the match and this one is only skipped to.
class DocidRange final : public Xapian::PostingSource {
 public:
  DocidRange(Xapian::docid lo, Xapian::docid hi) : lo_(lo), hi_(hi) {}
  void init(const Xapian::Database&) override {
    cur_ = 0;
    started_ = false;
  }
  Xapian::doccount get_termfreq_min() const override { return 0; }
  Xapian::doccount get_termfreq_est() const override { return kAll; }
  Xapian::doccount get_termfreq_max() const override { return kAll; }
  void next(double) override {
    cur_ = started_ ? cur_ + 1 : lo_;
    started_ = true;
  }
  void skip_to(Xapian::docid did, double) override {
    cur_ = std::max({did, lo_, cur_});
    started_ = true;
  }
  bool at_end() const override { return started_ && cur_ >= hi_; }
  Xapian::docid get_docid() const override { return cur_; }
  DocidRange* clone() const override { return new DocidRange(lo_, hi_); }

 private:
  static constexpr Xapian::doccount kAll = 0x7fffffff;
  Xapian::docid lo_, hi_;
  Xapian::docid cur_ = 0;
  bool started_ = false;
};

// The best `limit` candidates of `db` (optionally only of the ids [lo, hi)), best first and,
// among equal weights, lowest id first: the engine's own order.
std::vector<Candidate> match(const Xapian::Database& db, const MatchRequest& request, Xapian::docid lo, Xapian::docid hi) {
  Xapian::Query q = with_filters(parse_query_text(request.text, &db), request.course, request.wanted);
  DocidRange range(lo, hi);
  if (hi != 0) q = Xapian::Query(Xapian::Query::OP_FILTER, q, Xapian::Query(&range));
  Xapian::Enquire enquire(db);
  enquire.set_query(q);
  enquire.set_weighting_scheme(Xapian::BM25Weight(1.2, 0, 1, 0.75, 0.5));
  Xapian::MSet mset = enquire.get_mset(0, request.limit);
  std::vector<Candidate> out;
  out.reserve(mset.size());
  for (auto it = mset.begin(); it != mset.end(); ++it) out.push_back({it.get_weight(), *it});
  return out;
}

constexpr Xapian::doccount kPostingsPerThread = 60000;
constexpr unsigned kMaxSearchThreads = 8;

}  // namespace

unsigned match_threads(const Xapian::Database& db, const Xapian::Query& parsed) {
  std::uint64_t postings = 0;
  for (auto t = parsed.get_unique_terms_begin(); t != parsed.get_unique_terms_end(); ++t) {
    postings += db.get_termfreq(*t);
  }
  unsigned hw = std::max(1u, std::thread::hardware_concurrency());
  return static_cast<unsigned>(std::min<std::uint64_t>({hw, kMaxSearchThreads, postings / kPostingsPerThread + 1}));
}

namespace {

std::vector<Candidate> match_parallel(const Xapian::Database& db, const fs::path& folder, const MatchRequest& request,
                                      unsigned threads) {
  const Xapian::docid last = db.get_lastdocid();
  std::vector<std::vector<Candidate>> parts(threads);
  std::vector<std::string> errors(threads);
  std::vector<char> opened(threads, 0);
  std::vector<std::thread> pool;
  auto run = [&](unsigned p) {
    Xapian::docid lo = 1 + static_cast<Xapian::docid>(std::uint64_t{last} * p / threads);
    Xapian::docid hi = 1 + static_cast<Xapian::docid>(std::uint64_t{last} * (p + 1) / threads);
    try {
      if (p == 0) {
        // The calling thread keeps the reader it was given.
        opened[p] = 1;
        parts[p] = match(db, request, lo, hi);
        return;
      }
      Xapian::Database mine(folder.native(), Xapian::DB_BACKEND_GLASS);
      if (mine.get_lastdocid() != last) return;  // not the same database any more
      opened[p] = 1;
      parts[p] = match(mine, request, lo, hi);
    } catch (const Xapian::Error& e) {
      if (opened[p]) errors[p] = engine_error_text(e);
    } catch (const std::exception& e) {
      errors[p] = e.what();
    }
  };
  try {
    for (unsigned p = 1; p < threads; ++p) pool.emplace_back(run, p);
  } catch (...) {
  }
  run(0);
  for (auto& t : pool) t.join();
  for (const auto& e : errors) {
    if (!e.empty()) throw Error("search: " + e);
  }
  // A reader that could not be opened (a build removed the folder meanwhile): match on the one
  // reader that is open.
  if (pool.size() + 1 != threads || std::find(opened.begin(), opened.end(), 0) != opened.end()) {
    return match(db, request, 0, 0);
  }
  std::vector<Candidate> all;
  for (auto& part : parts) all.insert(all.end(), part.begin(), part.end());
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.docid < b.docid;
  });
  if (all.size() > request.limit) all.resize(request.limit);
  return all;
}


}  // namespace

std::vector<Candidate> match_candidates(const Xapian::Database& db, const fs::path& folder, const MatchRequest& request,
                                        unsigned threads) {
  try {
    return threads > 1 ? match_parallel(db, folder, request, threads) : match(db, request, 0, 0);
  } catch (const Xapian::Error& e) {
    throw Error("search: " + engine_error_text(e));
  }
}

}  // namespace tessaverdin::search
