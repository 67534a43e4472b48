#include "search/build.hpp"

#include <algorithm>
#include <atomic>
#include <chrono>
#include <exception>
#include <mutex>
#include <optional>
#include <thread>
#include <utility>

#include <xapian.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/file.hpp"
#include "platform/processors.hpp"
#include "search/engine.hpp"
#include "search/match.hpp"
#include "search/session_chunks.hpp"
#include "search/words.hpp"
#include "store/config.hpp"
#include "store/sessions.hpp"

namespace tessaverdin::search {

namespace fs = std::filesystem;

void emit_index_progress(EventSink& events, std::uint64_t done, std::uint64_t total, std::string_view label) {
  Json payload = Json::object();
  payload["done"] = done;
  payload["label"] = lossy_utf8(label);
  payload["total"] = total;
  events.emit(kProgressEvent, payload);
}

namespace {

Xapian::Document make_document(const std::string& course, const std::string& session, const Chunk& c) {
  Xapian::Document doc;
  std::string_view source = chunk_kind_name(c.kind);
  doc.add_boolean_term(boolean_term(IndexFields::course, course));
  doc.add_boolean_term(boolean_term(IndexFields::session_id, session));
  doc.add_boolean_term(boolean_term(IndexFields::source, source));
  doc.add_boolean_term(boolean_term(IndexFields::doc_id, c.doc_id));
  // The query side splits with the same rule; positions make phrases work.
  Xapian::termpos pos = 0;
  for (const std::string& word : split_words(c.text)) doc.add_posting(word, ++pos);
  ChunkData data{course, session, std::string(source), c.doc_id, c.page, c.timestamp_ms, c.text};
  doc.set_data(encode_chunk_data(data));
  return doc;
}

// What a session adds to the manifest once its documents are in its shard.
struct SessionDone {
  SessionEntry entry;
  std::uint64_t transcript_chunks = 0;
  std::uint64_t slide_chunks = 0;
  std::uint64_t annotation_chunks = 0;
};

// What adding a chunk's document costs the writer, roughly: postings with positions and the
// stored record, per byte of text, plus fixed costs.
std::uint64_t memory_estimate(const Chunk& c) { return c.text.size() * 6 + 256; }

struct SessionRef {
  std::string course;
  std::string session;
};

constexpr std::size_t kMaxShards = 8;

std::size_t shard_count(std::size_t sessions, std::size_t asked) {
  if (asked != 0) return asked;
  std::size_t hw = platform::usable_processors();
  return std::clamp<std::size_t>(std::min(hw, kMaxShards), 1, std::max<std::size_t>(sessions, 1));
}

// The sessions [first, last) of the walk that shard s of n writes: one contiguous run of the walk
// each, in walk order. Publishing merges the shards one after another, so the merged index
// numbers its documents in walk order whatever the number of shards, exactly as one writer
// would; the engine breaks ties between equal weights by that number, so the hits and their
// order do not depend on how many processors built the index.
std::pair<std::size_t, std::size_t> shard_sessions(std::size_t sessions, std::size_t s, std::size_t n) {
  return {sessions * s / n, sessions * (s + 1) / n};
}

// Writes the sessions of the walk into the generation's shards, one thread per shard, each
// thread reading, splitting and adding its own run of sessions (shard_sessions): the whole
// build, not only its writing, is spread over the threads. Progress goes out in walk order: a
// session is reported once its documents and those of every session before it are in their
// shards.
class ShardedWriter {
 public:
  ShardedWriter(const fs::path& root, const std::vector<SessionRef>& walk, IndexGeneration& gen, EventSink& events,
                std::uint64_t total, const BuildHooks& hooks)
      : root_(root), walk_(walk), gen_(gen), events_(events), total_(total), hooks_(hooks), done_(walk.size()) {}

  // Runs every shard's writer to its end and commits the shards. Rethrows the failure of the
  // earliest session of the walk that failed (a failed commit after those).
  void run() {
    const std::size_t n = gen_.shard_count();
    std::vector<std::thread> threads;
    try {
      for (std::size_t s = 1; s < n; ++s) threads.emplace_back([this, s] { write_shard(s); });
    } catch (...) {
      fail(walk_.size(), std::current_exception());
    }
    write_shard(0);
    for (auto& t : threads) t.join();
    if (error_) std::rethrow_exception(error_);
  }

  std::vector<std::optional<SessionDone>>& done() { return done_; }

 private:
  void write_shard(std::size_t s) {
    const std::size_t n = gen_.shard_count();
    Xapian::WritableDatabase& db = gen_.shard(s);
    // The writers share the memory budget.
    const std::uint64_t budget = kWriterMemoryBudget / n;
    std::uint64_t pending = 0;
    const auto [first, last] = shard_sessions(walk_.size(), s, n);
    for (std::size_t i = first; i < last; ++i) {
      if (stop_.load()) return;
      try {
        const SessionRef& ref = walk_[i];
        SessionChunks sc = collect_session_chunks(root_ / ref.course / ref.session, ref.course);
        // Each chunk becomes its document just before it is added: a long lecture's session is
        // held as its chunks' text, not also as all of its documents at once.
        for (auto& c : sc.chunks) {
          if (stop_.load()) return;
          if (hooks_.before_add) hooks_.before_add(added_.fetch_add(1));
          try {
            db.add_document(make_document(ref.course, ref.session, c));
          } catch (const Xapian::Error& e) {
            throw Error(engine_error_text(e));
          }
          // The generation is invisible until published, so flushing it early only bounds memory.
          pending += memory_estimate(c);
          std::string().swap(c.text);
          if (pending >= budget) {
            commit(db);
            pending = 0;
          }
        }
        finish(i, SessionDone{std::move(sc.entry), sc.transcript_chunks, sc.slide_chunks, sc.annotation_chunks});
      } catch (...) {
        fail(i, std::current_exception());
        return;
      }
    }
    try {
      commit(db);
    } catch (...) {
      fail(walk_.size(), std::current_exception());
    }
  }

  static void commit(Xapian::WritableDatabase& db) {
    try {
      db.commit();
    } catch (const Xapian::Error& e) {
      throw Error("commit: " + engine_error_text(e));
    }
  }

  void finish(std::size_t i, SessionDone d) {
    std::lock_guard<std::mutex> g(lock_);
    done_[i] = std::move(d);
    while (reported_ < walk_.size() && done_[reported_] && !stop_.load()) {
      ++reported_;
      emit_index_progress(events_, reported_, total_, walk_[reported_ - 1].session);
    }
  }

  void fail(std::size_t i, std::exception_ptr e) {
    std::lock_guard<std::mutex> g(lock_);
    stop_.store(true);
    if (!error_ || i < error_at_) {
      error_ = std::move(e);
      error_at_ = i;
    }
  }

  const fs::path& root_;
  const std::vector<SessionRef>& walk_;
  IndexGeneration& gen_;
  EventSink& events_;
  const std::uint64_t total_;
  const BuildHooks& hooks_;
  std::atomic<std::uint64_t> added_{0};
  std::atomic<bool> stop_{false};
  std::mutex lock_;
  std::vector<std::optional<SessionDone>> done_;
  std::size_t reported_ = 0;
  std::exception_ptr error_;
  std::size_t error_at_ = 0;
};

std::mutex g_slot_lock;
bool g_slot_occupied = false;

}  // namespace

IndexStatus rebuild_index(EventSink& events, const BuildHooks& hooks) {
  fs::path index = index_dir();
  fs::path root = store::data_root();
  // Without a data root there is nothing to index, and nothing is created.
  if (!platform::status(root).exists()) return IndexStatus{};

  // A build writes a whole engine folder and the manifest into it.
  store::refuse_link_out_of_data_root(index, "index folder");
  std::error_code ec;
  fs::create_directories(index, ec);
  if (ec) throw os_error(ec.value());
  BuildLock lock(index);
  Manifest m;
  m.schema_version = kSchemaVersion;

  // Every course is listed once, up front: the total counts the sessions of every course that
  // could be listed, while the walk ends at the first course that could not, after indexing
  // the sessions before it.
  std::vector<std::string> courses = store::list_subdirs(root);
  std::vector<SessionRef> walk;
  std::optional<Error> walk_error;
  std::uint64_t total = 0;
  for (const auto& course : courses) {
    try {
      std::vector<std::string> names = store::list_subdirs(root / course);
      total += names.size();
      if (!walk_error) {
        for (auto& s : names) walk.push_back({course, std::move(s)});
      }
    } catch (const Error& e) {
      if (!walk_error) walk_error = e;
    }
  }
  IndexGeneration gen = open_or_create_index(index, lock, shard_count(walk.size(), hooks.shards));
  emit_index_progress(events, 0, total, "starting");

  ShardedWriter writer(root, walk, gen, events, total, hooks);
  writer.run();
  for (std::size_t i = 0; i < walk.size(); ++i) {
    SessionDone& d = *writer.done()[i];
    m.transcript_chunks += d.transcript_chunks;
    m.slide_chunks += d.slide_chunks;
    m.annotation_chunks += d.annotation_chunks;
    m.sessions[walk[i].session] = std::move(d.entry);
  }
  if (walk_error) throw *walk_error;

  gen.publish();
  release_match_readers();  // the generation just replaced is freed now, not when they time out
  m.total_chunks = m.transcript_chunks + m.slide_chunks + m.annotation_chunks;
  m.last_built_at = format_local(std::chrono::system_clock::now(), "%Y-%m-%d %H:%M:%S");
  platform::atomic_replace(manifest_path(), write_manifest(m));
  emit_index_progress(events, total, total, "done");
  return status_from_manifest(m);
}

IndexStatus build_search_index(EventSink& events, const BuildHooks& hooks) {
  {
    std::lock_guard<std::mutex> g(g_slot_lock);
    if (g_slot_occupied) throw Error(std::string(kBuildRunningText));
    g_slot_occupied = true;
  }
  struct Release {
    ~Release() {
      std::lock_guard<std::mutex> g(g_slot_lock);
      g_slot_occupied = false;
    }
  } release;
  return rebuild_index(events, hooks);
}

void while_no_build_runs(const std::function<void()>& fn) {
  std::lock_guard<std::mutex> g(g_slot_lock);
  if (g_slot_occupied) throw Error(std::string(kBuildRunningText));
  fn();
}

}  // namespace tessaverdin::search
