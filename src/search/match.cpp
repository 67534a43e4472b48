#include "search/match.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <semaphore>
#include <system_error>
#include <thread>
#include <utility>

#include "common/error.hpp"
#include "platform/file.hpp"
#include "platform/processors.hpp"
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
std::vector<Candidate> match(const Xapian::Database& db, const MatchRequest& request, Xapian::docid lo,
                             Xapian::docid hi) {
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
  unsigned hw = static_cast<unsigned>(std::max<std::size_t>(1, platform::usable_processors()));
  return static_cast<unsigned>(std::min<std::uint64_t>({hw, kMaxSearchThreads, postings / kPostingsPerThread + 1}));
}

namespace {

// Which folder, and which making of it: a folder removed and made again at the same path is
// another one.
struct FolderIdentity {
  fs::path path;
  platform::FileIdentity file;
  bool operator==(const FolderIdentity&) const = default;
};

FolderIdentity identity_of(const fs::path& folder) { return {folder, platform::status(folder).identity()}; }

// The threads a spread match runs on. Each keeps its own reader of the index between searches,
// so a search neither starts threads nor opens the database's tables again; a reader is opened
// anew when the search names another folder (a build published a new generation) or the folder
// no longer holds what it held. A reader unused for a while is let go, so that the files of an
// index a build has replaced are freed. Each thread is woken on its own, so none waits for the
// others to take a shared lock first. One spread match runs at a time; the threads live as long
// as the process.
class Workers {
 public:
  // part: which part of the work; reader: this thread's reader of the folder, or null when it
  // could not be opened or no longer ends at `last`.
  using Job = std::function<void(unsigned part, const Xapian::Database* reader)>;

  static Workers& instance() {
    static Workers* workers = new Workers;  // never destroyed: the threads may outlive main()
    return *workers;
  }

  // Runs job(p, reader) for every p in [0, parts) on `threads` threads (fewer only when no more
  // could be started), each taking the next part not yet taken until none is left, so that a
  // thread the system holds up delays only the part it holds while the others take the rest.
  // Returns the number of threads that ran; when that is not 0, every part ran.
  unsigned run(unsigned parts, unsigned threads, const fs::path& folder, Xapian::docid last, const Job& job) {
    std::lock_guard one_at_a_time(run_mutex_);
    threads = std::min(threads, parts);
    while (threads_.size() < threads) {
      auto w = std::make_unique<Worker>();
      try {
        w->thread = std::thread(&Workers::loop, this, w.get());
      } catch (const std::system_error&) {
        break;
      }
      threads_.push_back(std::move(w));
    }
    threads = std::min(threads, static_cast<unsigned>(threads_.size()));
    if (threads == 0) return 0;
    job_ = &job;
    folder_ = identity_of(folder);
    last_ = last;
    parts_ = parts;
    next_part_.store(0);
    pending_.store(threads);
    for (unsigned t = 0; t < threads; ++t) threads_[t]->go.release();
    done_.acquire();
    job_ = nullptr;
    return threads;
  }

  // Every thread lets go of its reader now.
  void release() {
    std::lock_guard one_at_a_time(run_mutex_);
    if (threads_.empty()) return;
    job_ = nullptr;
    pending_.store(static_cast<unsigned>(threads_.size()));
    for (auto& w : threads_) w->go.release();
    done_.acquire();
  }

 private:
  static constexpr std::chrono::seconds kIdle{30};

  struct Worker {
    std::binary_semaphore go{0};
    std::thread thread;
  };

  void loop(Worker* self) {
    std::optional<Xapian::Database> reader;
    FolderIdentity reader_of;
    for (;;) {
      // Only a thread holding a reader wakes on its own, to let it go.
      if (!reader) {
        self->go.acquire();
      } else if (!self->go.try_acquire_for(kIdle)) {
        reader.reset();
        continue;
      }
      if (job_ == nullptr) {
        reader.reset();
        if (pending_.fetch_sub(1) == 1) done_.release();
        continue;
      }
      const Xapian::Database* use = nullptr;
      try {
        if (!reader || !(reader_of == folder_) || reader->get_lastdocid() != last_) {
          reader.reset();
          reader.emplace(folder_.path.native(), Xapian::DB_BACKEND_GLASS);
          reader_of = folder_;
        }
        if (reader->get_lastdocid() == last_) use = &*reader;
      } catch (...) {  // the job hears of it as a reader that could not be opened
        reader.reset();
      }
      for (unsigned p; (p = next_part_.fetch_add(1)) < parts_;) {
        try {
          (*job_)(p, use);
        } catch (...) {  // a job reports its own errors; nothing may leave the round unfinished
        }
      }
      if (pending_.fetch_sub(1) == 1) done_.release();
    }
  }

  std::mutex run_mutex_;
  std::vector<std::unique_ptr<Worker>> threads_;
  // The round's work, written before the threads are woken and read only by them until done_.
  const Job* job_ = nullptr;
  FolderIdentity folder_;
  Xapian::docid last_ = 0;
  unsigned parts_ = 0;
  std::atomic<unsigned> next_part_{0};
  std::atomic<unsigned> pending_{0};
  std::binary_semaphore done_{0};
};

// Reads the stored data of `picked` (indexes into `cands`) in document order, which keeps the
// table's reads close together.
void fetch_data(const Xapian::Database& db, std::vector<Candidate>& cands, std::vector<std::size_t> picked) {
  std::sort(picked.begin(), picked.end(),
            [&](std::size_t a, std::size_t b) { return cands[a].docid < cands[b].docid; });
  for (std::size_t i : picked) cands[i].data = db.get_document(cands[i].docid, Xapian::DOC_ASSUME_VALID).get_data();
}

void fetch_all(const Xapian::Database& db, std::vector<Candidate>& cands) {
  std::vector<std::size_t> all(cands.size());
  for (std::size_t i = 0; i < all.size(); ++i) all[i] = i;
  try {
    fetch_data(db, cands, std::move(all));
  } catch (const Xapian::Error& e) {
    throw Error(engine_error_text(e));
  }
}

// The document ids [lo, hi) of part p of n.
std::pair<Xapian::docid, Xapian::docid> part_range(Xapian::docid last, unsigned p, unsigned n) {
  return {1 + static_cast<Xapian::docid>(std::uint64_t{last} * p / n),
          1 + static_cast<Xapian::docid>(std::uint64_t{last} * (p + 1) / n)};
}

// Parts of the ids per thread of a spread match: a thread held up by the system (on a machine
// busier than its processors) keeps only a small part back while the others share the rest.
constexpr unsigned kPartsPerThread = 4;

std::vector<Candidate> match_parallel(const Xapian::Database& db, const fs::path& folder, const MatchRequest& request,
                                      unsigned threads) {
  const Xapian::docid last = db.get_lastdocid();
  const unsigned n = threads * kPartsPerThread;
  std::vector<std::vector<Candidate>> parts(n);
  std::vector<std::string> errors(n);
  std::vector<char> opened(n, 0);
  unsigned ran = Workers::instance().run(n, threads, folder, last, [&](unsigned p, const Xapian::Database* reader) {
    if (reader == nullptr) return;  // not the same database any more, or gone
    opened[p] = 1;
    auto [lo, hi] = part_range(last, p, n);
    try {
      parts[p] = match(*reader, request, lo, hi);
    } catch (const Xapian::Error& e) {
      errors[p] = engine_error_text(e);
    } catch (const std::exception& e) {
      errors[p] = e.what();
    }
  });
  for (const auto& e : errors) {
    if (!e.empty()) throw Error("search: " + e);
  }
  // A part that did not run, or whose reader could not be opened (a build removed the folder
  // meanwhile): match on the one reader that is open.
  if (ran == 0 || std::find(opened.begin(), opened.end(), 0) != opened.end()) {
    std::vector<Candidate> one = match(db, request, 0, 0);
    if (request.with_data) fetch_all(db, one);
    return one;
  }
  std::vector<Candidate> all;
  for (unsigned p = 0; p < n; ++p) all.insert(all.end(), parts[p].begin(), parts[p].end());
  std::sort(all.begin(), all.end(), [](const Candidate& a, const Candidate& b) {
    return a.weight != b.weight ? a.weight > b.weight : a.docid < b.docid;
  });
  if (all.size() > request.limit) all.resize(request.limit);
  if (!request.with_data) return all;

  // Each part's reader reads the data of the hits in its range.
  std::vector<char> fetched(n, 0);
  Workers::instance().run(n, threads, folder, last, [&](unsigned p, const Xapian::Database* reader) {
    if (reader == nullptr) return;
    auto [lo, hi] = part_range(last, p, n);
    std::vector<std::size_t> mine;
    for (std::size_t i = 0; i < all.size(); ++i) {
      if (all[i].docid >= lo && all[i].docid < hi) mine.push_back(i);
    }
    try {
      fetch_data(*reader, all, std::move(mine));
      fetched[p] = 1;
    } catch (const Xapian::Error& e) {
      errors[p] = engine_error_text(e);
    } catch (const std::exception& e) {
      errors[p] = e.what();
    }
  });
  for (const auto& e : errors) {
    if (!e.empty()) throw Error(e);
  }
  if (std::find(fetched.begin(), fetched.end(), 0) != fetched.end()) fetch_all(db, all);
  return all;
}

}  // namespace

void release_match_readers() { Workers::instance().release(); }

std::vector<Candidate> match_candidates(const Xapian::Database& db, const fs::path& folder, const MatchRequest& request,
                                        unsigned threads) {
  std::vector<Candidate> out;
  try {
    if (threads > 1) return match_parallel(db, folder, request, threads);
    out = match(db, request, 0, 0);
  } catch (const Xapian::Error& e) {
    throw Error("search: " + engine_error_text(e));
  }
  if (request.with_data) fetch_all(db, out);
  return out;
}

}  // namespace tessaverdin::search
