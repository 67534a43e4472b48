#include "search/build.hpp"

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>

#include <xapian.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "platform/file.hpp"
#include "search/engine.hpp"
#include "search/session_chunks.hpp"
#include "search/words.hpp"
#include "store/config.hpp"
#include "store/sessions.hpp"

namespace tessaverdin::search {

namespace fs = std::filesystem;

namespace {

void emit_index_progress(EventSink& events, std::uint64_t done, std::uint64_t total, std::string_view label) {
  Json payload = Json::object();
  payload["done"] = done;
  payload["label"] = lossy_utf8(label);
  payload["total"] = total;
  events.emit(kProgressEvent, payload);
}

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

// One session, read and turned into index documents, ready to be added.
struct PreparedSession {
  SessionEntry entry;
  std::vector<Xapian::Document> docs;
  std::uint64_t transcript_chunks = 0;
  std::uint64_t slide_chunks = 0;
  std::uint64_t annotation_chunks = 0;
  std::uint64_t memory_estimate = 0;  // what adding the documents costs the writer, roughly
};

struct SessionRef {
  std::string course;
  std::string session;
};

PreparedSession prepare_session(const fs::path& root, const SessionRef& ref) {
  SessionChunks sc = collect_session_chunks(root / ref.course / ref.session, ref.course);
  PreparedSession p;
  p.entry = std::move(sc.entry);
  p.transcript_chunks = sc.transcript_chunks;
  p.slide_chunks = sc.slide_chunks;
  p.annotation_chunks = sc.annotation_chunks;
  p.docs.reserve(sc.chunks.size());
  for (const auto& c : sc.chunks) {
    p.docs.push_back(make_document(ref.course, ref.session, c));
    // Postings with positions and the stored record, per byte of text, plus fixed costs.
    p.memory_estimate += c.text.size() * 6 + 256;
  }
  return p;
}

// Reads and prepares sessions on `threads` worker threads, a bounded number ahead of the one
// thread that adds them to the index in walk order.
class SessionPipeline {
 public:
  SessionPipeline(const fs::path& root, const std::vector<SessionRef>& plan, unsigned threads)
      : root_(root), plan_(plan), slots_(plan.size()), window_(std::max(2u, threads * 2)) {
    if (plan.empty()) return;
    try {
      for (unsigned k = 0; k < threads; ++k) workers_.emplace_back([this] { worker_main(); });
    } catch (...) {
      stop_and_join();
      throw;
    }
  }
  ~SessionPipeline() { stop_and_join(); }
  SessionPipeline(const SessionPipeline&) = delete;
  SessionPipeline& operator=(const SessionPipeline&) = delete;

  // The prepared session `i`; must be taken in order. Rethrows what preparing it threw.
  PreparedSession take(std::size_t i) {
    std::unique_lock<std::mutex> g(lock_);
    ready_.wait(g, [&] { return slots_[i].done; });
    Slot slot = std::move(slots_[i]);
    slots_[i] = Slot{};
    consumed_ = i + 1;
    space_.notify_all();
    g.unlock();
    if (slot.error) std::rethrow_exception(slot.error);
    return std::move(slot.value);
  }

 private:
  struct Slot {
    bool done = false;
    PreparedSession value;
    std::exception_ptr error;
  };

  void worker_main() {
    for (;;) {
      std::size_t i;
      {
        std::unique_lock<std::mutex> g(lock_);
        space_.wait(g, [&] { return stop_ || next_ >= plan_.size() || next_ < consumed_ + window_; });
        if (stop_ || next_ >= plan_.size()) return;
        i = next_++;
      }
      Slot slot;
      try {
        slot.value = prepare_session(root_, plan_[i]);
      } catch (...) {
        slot.error = std::current_exception();
      }
      slot.done = true;
      std::lock_guard<std::mutex> g(lock_);
      slots_[i] = std::move(slot);
      ready_.notify_all();
    }
  }

  void stop_and_join() noexcept {
    {
      std::lock_guard<std::mutex> g(lock_);
      stop_ = true;
    }
    space_.notify_all();
    for (auto& t : workers_) {
      if (t.joinable()) t.join();
    }
    workers_.clear();
  }

  const fs::path& root_;
  const std::vector<SessionRef>& plan_;
  std::vector<Slot> slots_;
  std::size_t window_;
  std::mutex lock_;
  std::condition_variable ready_;
  std::condition_variable space_;
  std::size_t next_ = 0;
  std::size_t consumed_ = 0;
  bool stop_ = false;
  std::vector<std::thread> workers_;
};

unsigned indexing_threads() {
  unsigned n = std::thread::hardware_concurrency();
  return std::clamp(n, 1u, 3u);
}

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
  IndexGeneration gen = open_or_create_index(index, lock);
  Xapian::WritableDatabase& db = gen.db();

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
  emit_index_progress(events, 0, total, "starting");

  std::uint64_t added = 0;
  std::uint64_t pending = 0;
  {
    SessionPipeline pipeline(root, walk, indexing_threads());
    for (std::size_t i = 0; i < walk.size(); ++i) {
      PreparedSession p = pipeline.take(i);
      for (auto& doc : p.docs) {
        if (hooks.before_add) hooks.before_add(added);
        try {
          db.add_document(doc);
        } catch (const Xapian::Error& e) {
          throw Error(engine_error_text(e));
        }
        ++added;
      }
      p.docs.clear();
      // The generation is invisible until published, so flushing it early only bounds memory.
      pending += p.memory_estimate;
      if (pending >= kWriterMemoryBudget) {
        try {
          db.commit();
        } catch (const Xapian::Error& e) {
          throw Error("commit: " + engine_error_text(e));
        }
        pending = 0;
      }
      m.transcript_chunks += p.transcript_chunks;
      m.slide_chunks += p.slide_chunks;
      m.annotation_chunks += p.annotation_chunks;
      m.sessions[walk[i].session] = std::move(p.entry);
      emit_index_progress(events, i + 1, total, walk[i].session);
    }
  }
  if (walk_error) throw *walk_error;

  gen.publish();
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
