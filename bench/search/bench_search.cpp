// tv_bench_search: build and search figures of the full-text index on generated data trees.
//
// For each tree size: build time and chunks/s against a bare Xapian indexer of the same texts,
// peak memory of the build, index size after the 1st and 3rd build, and warm search latency
// (p50/p99) of a fixed query mix at top_k 20 and 200, each query's result count checked against
// a scan of the same chunks, with `rg -i` over the same tree for the same words as reference;
// and the latency of queries of 128 to 1,024 words (distinct, repeated, absent).
//
//   tv_bench_search [--sessions 10,100,500] [--work DIR] [--iterations N] [--search-only 1]
//                   [--shards N] [--builds N] [--long-queries 0] [--background-load N]
//
// Trees are generated once under DIR (default /tmp/tv-bench-search) and reused; --search-only
// skips the builds and searches the index an earlier run left. --shards sets the build's shard
// count (default: one per usable processor), --builds the number of builds (3);
// --background-load N keeps N processes spinning for the whole run (a machine busier than its
// processors), for the searches' tail.
#include <fcntl.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <csignal>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <functional>
#include <optional>
#include <set>
#include <string>
#include <vector>

#include <fmt/format.h>
#include <xapian.h>

#include "common/event_sink.hpp"
#include "search/build.hpp"
#include "search/query.hpp"
#include "search/search.hpp"
#include "search/session_chunks.hpp"
#include "store/sessions.hpp"
#include "tree_generator.hpp"

extern char** environ;

using namespace tessaverdin;
namespace fs = std::filesystem;
using Clock = std::chrono::steady_clock;

namespace {

double seconds_since(Clock::time_point t0) { return std::chrono::duration<double>(Clock::now() - t0).count(); }

struct ChildResult {
  double seconds = 0;
  std::uint64_t chunks = 0;
  long max_rss_kb = 0;
  bool ok = false;
};

// Runs `fn` in a child process, so that its peak resident memory is its own.
template <typename Fn>
ChildResult in_child(Fn fn) {
  int fds[2];
  if (::pipe(fds) != 0) std::abort();
  std::fflush(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    ::close(fds[0]);
    ChildResult r;
    try {
      r = fn();
      r.ok = true;
    } catch (const std::exception& e) {
      std::fprintf(stderr, "child failed: %s\n", e.what());
    }
    if (::write(fds[1], &r, sizeof r) != sizeof r) _exit(2);
    _exit(0);
  }
  ::close(fds[1]);
  ChildResult r;
  if (::read(fds[0], &r, sizeof r) != sizeof r) r.ok = false;
  ::close(fds[0]);
  int status = 0;
  struct rusage ru {};
  ::wait4(pid, &status, 0, &ru);
  r.max_rss_kb = ru.ru_maxrss;
  return r;
}

std::vector<std::pair<std::string, std::string>> all_sessions(const fs::path& root) {
  std::vector<std::pair<std::string, std::string>> out;
  for (const auto& c : store::list_subdirs(root)) {
    for (const auto& s : store::list_subdirs(root / c)) out.emplace_back(c, s);
  }
  return out;
}

struct Text {
  search::ChunkKind kind;
  std::string course;
  std::vector<std::string> words;  // lower-case tokens
  std::string text;
};

std::vector<std::string> tokens(const std::string& text) {
  std::vector<std::string> out;
  std::string cur;
  for (char ch : text) {
    auto c = static_cast<unsigned char>(ch);
    if (std::isalnum(c)) {
      cur += static_cast<char>(std::tolower(c));
    } else if (!cur.empty()) {
      out.push_back(std::move(cur));
      cur.clear();
    }
  }
  if (!cur.empty()) out.push_back(std::move(cur));
  return out;
}

std::vector<Text> all_texts(const fs::path& root, bool with_tokens) {
  std::vector<Text> out;
  for (const auto& [course, session] : all_sessions(root)) {
    for (auto& c : search::collect_session_chunks(root / course / session, course).chunks) {
      Text t{c.kind, course, {}, std::move(c.text)};
      if (with_tokens) t.words = tokens(t.text);
      out.push_back(std::move(t));
    }
  }
  return out;
}

std::uint64_t folder_bytes(const fs::path& p) {
  std::uint64_t n = 0;
  for (const auto& e : fs::recursive_directory_iterator(fs::canonical(p))) {
    if (e.is_regular_file()) n += e.file_size();
  }
  return n;
}

struct Query {
  std::string name;
  std::string text;
  std::vector<std::string> any_of;  // OR of words, or
  std::vector<std::string> phrase;  // consecutive words
  std::optional<std::string> course;
  std::optional<std::vector<std::string>> include;
};

std::size_t expected_count(const std::vector<Text>& texts, const Query& q) {
  std::size_t n = 0;
  for (const auto& t : texts) {
    if (q.course && t.course != *q.course) continue;
    if (q.include && std::find(q.include->begin(), q.include->end(), std::string(search::chunk_kind_name(t.kind))) ==
                         q.include->end()) {
      continue;
    }
    bool match = false;
    if (!q.phrase.empty()) {
      match = std::search(t.words.begin(), t.words.end(), q.phrase.begin(), q.phrase.end()) != t.words.end();
    } else {
      for (const auto& w : t.words) {
        if (std::find(q.any_of.begin(), q.any_of.end(), w) != q.any_of.end()) {
          match = true;
          break;
        }
      }
    }
    n += match;
  }
  return n;
}

std::vector<Query> query_mix() {
  using bench::vocabulary_word;
  std::vector<Query> qs;
  qs.push_back({"rare term", bench::kRareWord, {bench::kRareWord}, {}, std::nullopt, std::nullopt});
  qs.push_back({"common terms",
                vocabulary_word(0) + " " + vocabulary_word(1),
                {vocabulary_word(0), vocabulary_word(1)},
                {},
                std::nullopt,
                std::nullopt});
  Query ten{"ten-word query", "", {}, {}, std::nullopt, std::nullopt};
  for (std::size_t k = 0; k < 10; ++k) {
    std::string w = vocabulary_word(40 + k * 150);
    ten.text += (k ? " " : "") + w;
    ten.any_of.push_back(w);
  }
  qs.push_back(ten);
  qs.push_back(
      {"phrase", std::string("\"") + bench::kPhrase + "\"", {}, tokens(bench::kPhrase), std::nullopt, std::nullopt});
  qs.push_back({"course filter", vocabulary_word(2), {vocabulary_word(2)}, {}, std::string("Physics"), std::nullopt});
  qs.push_back(
      {"notes only", vocabulary_word(3), {vocabulary_word(3)}, {}, std::nullopt, std::vector<std::string>{"note"}});
  return qs;
}

double run_rg(const fs::path& root, const Query& q) {
  std::vector<std::string> args = {"rg", "-i", "-F", "-c"};
  if (!q.phrase.empty()) {
    args.push_back("-e");
    args.push_back(bench::kPhrase);
  }
  for (const auto& w : q.any_of) {
    args.push_back("-e");
    args.push_back(w);
  }
  args.push_back((q.course ? root / *q.course : root).string());
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  auto t0 = Clock::now();
  pid_t pid = 0;
  if (posix_spawnp(&pid, "rg", &fa, nullptr, argv.data(), environ) != 0) {
    posix_spawn_file_actions_destroy(&fa);
    return -1;
  }
  int status = 0;
  ::waitpid(pid, &status, 0);
  double s = seconds_since(t0);
  posix_spawn_file_actions_destroy(&fa);
  return s;
}

double percentile(std::vector<double> v, double p) {
  std::sort(v.begin(), v.end());
  std::size_t i = static_cast<std::size_t>(p * static_cast<double>(v.size() - 1) + 0.5);
  return v[std::min(i, v.size() - 1)];
}

std::vector<std::size_t> parse_sizes(const char* arg) {
  std::vector<std::size_t> out;
  std::string s = arg;
  std::size_t pos = 0;
  while (pos < s.size()) {
    std::size_t comma = s.find(',', pos);
    out.push_back(std::stoul(s.substr(pos, comma - pos)));
    pos = comma == std::string::npos ? s.size() : comma + 1;
  }
  return out;
}

// Queries of n words, n up to the longest accepted: distinct rare vocabulary words, one word
// repeated, and words the index does not hold. The time per word should stay flat as n grows
// (linear matching); a repeated word should cost what one occurrence costs.
std::vector<std::string> long_query_rows(std::size_t sessions, int iterations) {
  std::vector<std::string> rows;
  struct Kind {
    const char* name;
    std::function<std::string(std::size_t)> word;
  };
  const Kind kinds[] = {
      {"distinct words", [](std::size_t k) { return bench::vocabulary_word(2000 + k * 7); }},
      {"one word repeated", [](std::size_t) { return bench::vocabulary_word(5); }},
      {"absent words", [](std::size_t k) { return fmt::format("absentword{}", k); }},
  };
  for (const auto& kind : kinds) {
    for (std::size_t n : {std::size_t{128}, std::size_t{256}, std::size_t{512}, search::kMaxQueryWords}) {
      std::string q;
      for (std::size_t k = 0; k < n; ++k) q += kind.word(k) + " ";
      std::vector<double> lat;
      std::size_t got = 0;
      for (int k = 0; k < iterations; ++k) {
        auto t0 = Clock::now();
        got = search::search_hybrid(q, std::nullopt, 20, std::nullopt).size();
        lat.push_back(seconds_since(t0) * 1000.0);
      }
      double p50 = percentile(lat, 0.5);
      rows.push_back(fmt::format("| {} | {} | {} | {} | {:.3f} ms | {:.2f} us |", sessions, kind.name, n, got, p50,
                                 p50 * 1000.0 / static_cast<double>(n)));
    }
  }
  return rows;
}

// Builds `build_count` times (each in a child process) after the bare indexer; one table row
// (the index size after the first build and after the last).
std::string build_figures(const fs::path& home, const fs::path& root, std::size_t n, std::size_t shards,
                          int build_count) {
  // The bare indexer: the same chunk texts, already in memory, through a default term
  // generator into a fresh database, one commit.
  ChildResult base = in_child([&] {
    std::vector<Text> texts = all_texts(root, false);
    auto t0 = Clock::now();
    Xapian::WritableDatabase db((home / "baseline").string(), Xapian::DB_CREATE | Xapian::DB_BACKEND_GLASS);
    Xapian::TermGenerator tg;
    for (const auto& t : texts) {
      Xapian::Document doc;
      tg.set_document(doc);
      tg.index_text(t.text);
      doc.set_data(t.text);
      db.add_document(doc);
    }
    db.commit();
    return ChildResult{seconds_since(t0), texts.size()};
  });

  std::vector<ChildResult> builds;
  std::vector<std::uint64_t> size_after;
  for (int b = 0; b < std::max(build_count, 1); ++b) {
    builds.push_back(in_child([&] {
      NullEventSink sink;
      search::BuildHooks hooks;
      hooks.shards = shards;
      auto t0 = Clock::now();
      search::IndexStatus s = search::build_search_index(sink, hooks);
      return ChildResult{seconds_since(t0), s.total_chunks};
    }));
    if (!builds.back().ok) {
      std::fprintf(stderr, "build %d of %zu sessions failed (the child process ended without a result)\n", b + 1, n);
      return std::string();
    }
    size_after.push_back(folder_bytes(root / ".index" / "xapian"));
  }
  double best_build = builds[0].seconds;
  long peak_kb = 0;
  for (const auto& r : builds) {
    best_build = std::min(best_build, r.seconds);
    peak_kb = std::max(peak_kb, r.max_rss_kb);
  }
  return fmt::format(
      "| {} | {} | {:.2f} s | {:.0f} | {:.2f} s | {:.2f}x | {:.0f} MiB | {:.1f} MiB | {:.1f} MiB | {:.3f}x |", n,
      builds[0].chunks, best_build, static_cast<double>(builds[0].chunks) / best_build, base.seconds,
      best_build / base.seconds, static_cast<double>(peak_kb) / 1024.0, static_cast<double>(size_after[0]) / 1048576.0,
      static_cast<double>(size_after.back()) / 1048576.0,
      static_cast<double>(size_after.back()) / static_cast<double>(size_after[0]));
}

}  // namespace

int main(int argc, char** argv) {
  std::vector<std::size_t> sizes = {10, 100, 500};
  fs::path work = "/tmp/tv-bench-search";
  int iterations = 200;
  bool search_only = false;
  std::size_t shards = 0;
  int build_count = 3;
  bool long_queries = true;
  int background = 0;
  for (int k = 1; k + 1 < argc; k += 2) {
    if (std::strcmp(argv[k], "--sessions") == 0) sizes = parse_sizes(argv[k + 1]);
    if (std::strcmp(argv[k], "--work") == 0) work = argv[k + 1];
    if (std::strcmp(argv[k], "--iterations") == 0) iterations = std::atoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--search-only") == 0) search_only = std::atoi(argv[k + 1]) != 0;
    if (std::strcmp(argv[k], "--shards") == 0) shards = std::stoul(argv[k + 1]);
    if (std::strcmp(argv[k], "--builds") == 0) build_count = std::atoi(argv[k + 1]);
    if (std::strcmp(argv[k], "--long-queries") == 0) long_queries = std::atoi(argv[k + 1]) != 0;
    if (std::strcmp(argv[k], "--background-load") == 0) background = std::atoi(argv[k + 1]);
  }
  // A busy machine: so many processes that only spin, for the whole run (the search tail under
  // load). Each is ended by its id at the end.
  std::vector<pid_t> spinners;
  for (int k = 0; k < background; ++k) {
    pid_t pid = ::fork();
    if (pid == 0) {
      volatile unsigned long x = 0;
      for (;;) {
        unsigned long next = x + 1;
        x = next;
      }
    }
    if (pid > 0) spinners.push_back(pid);
  }
  struct EndSpinners {
    std::vector<pid_t>& pids;
    ~EndSpinners() {
      for (pid_t p : pids) ::kill(p, SIGKILL);
      for (pid_t p : pids) ::waitpid(p, nullptr, 0);
    }
  } end_spinners{spinners};
  if (background > 0) std::printf("background load: %d spinning processes\n", background);

  std::vector<std::string> build_rows, search_rows, long_rows;
  for (std::size_t n : sizes) {
    fs::path home = work / fmt::format("{}-sessions", n);
    fs::path root = home / "Tessaverdin";
    ::setenv("HOME", home.c_str(), 1);
    if (!fs::exists(home / ".complete")) {
      fs::remove_all(home);
      bench::generate_tree(root, bench::TreeShape{n});
      std::FILE* f = std::fopen((home / ".complete").c_str(), "w");
      if (f) std::fclose(f);
    }
    if (!search_only || !fs::exists(root / ".index" / "manifest.json")) {
      fs::remove_all(root / ".index");
      fs::remove_all(home / "baseline");
      build_rows.push_back(build_figures(home, root, n, shards, build_count));
      if (build_rows.back().empty()) return 1;
    }

    std::vector<Text> texts = all_texts(root, true);
    for (const auto& q : query_mix()) {
      std::size_t truth = expected_count(texts, q);
      run_rg(root, q);  // warm the page cache
      std::vector<double> rg;
      for (int k = 0; k < 3; ++k) rg.push_back(run_rg(root, q));
      double rg_median = percentile(rg, 0.5);
      for (std::uint64_t top_k : {20, 200}) {
        std::size_t want = std::min<std::size_t>(truth, top_k);
        std::size_t got = 0;
        for (int k = 0; k < 5; ++k) got = search::search_hybrid(q.text, q.course, top_k, q.include).size();
        std::vector<double> lat;
        for (int k = 0; k < iterations; ++k) {
          auto t0 = Clock::now();
          got = search::search_hybrid(q.text, q.course, top_k, q.include).size();
          lat.push_back(seconds_since(t0) * 1000.0);
        }
        double p50 = percentile(lat, 0.5), p99 = percentile(lat, 0.99);
        search_rows.push_back(
            fmt::format("| {} | {} | {} | {} / {} {} | {:.3f} ms | {:.3f} ms | {:.2f}x | {:.1f} ms | {:.0f}x |", n,
                        q.name, top_k, got, want, got == want ? "ok" : "MISMATCH", p50, p99, p99 / p50,
                        rg_median * 1000.0, rg_median * 1000.0 / p50));
      }
    }
    if (long_queries) {
      for (auto& r : long_query_rows(n, std::max(5, iterations / 10))) long_rows.push_back(std::move(r));
    }
    std::fflush(stdout);
  }

  std::printf(
      "| sessions | chunks | build (best of %d) | chunks/s | bare Xapian | ratio | peak RSS | index 1st | index last | "
      "last/1st |\n",
      std::max(build_count, 1));
  std::printf("|---:|---:|---:|---:|---:|---:|---:|---:|---:|---:|\n");
  for (const auto& r : build_rows) std::printf("%s\n", r.c_str());
  std::printf("\n| sessions | query | top_k | hits / expected | p50 | p99 | p99 / p50 | rg -i | rg / p50 |\n");
  std::printf("|---:|---|---:|---|---:|---:|---:|---:|---:|\n");
  for (const auto& r : search_rows) std::printf("%s\n", r.c_str());
  std::printf("\n| sessions | long query | words | hits | p50 | p50 per word |\n");
  std::printf("|---:|---|---:|---:|---:|---:|\n");
  for (const auto& r : long_rows) std::printf("%s\n", r.c_str());
  return 0;
}
