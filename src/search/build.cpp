#include "search/build.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <chrono>
#include <condition_variable>
#include <exception>
#include <mutex>
#include <thread>
#include <unordered_map>

#include <xapian.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "common/time.hpp"
#include "search/engine.hpp"
#include "search/words.hpp"
#include "store/config.hpp"
#include "store/document.hpp"
#include "store/sessions.hpp"

namespace tessaverdin::search {

namespace fs = std::filesystem;

namespace {

// The last member of that name (a repeated key keeps its last value, as in a generic value).
const JsonNode* member(const JsonNode& v, std::string_view key) {
  if (v.kind() != JsonNode::Kind::Object) return nullptr;
  auto members = v.members();
  for (auto it = members.rbegin(); it != members.rend(); ++it) {
    if (it->key() == key) return &it->value();
  }
  return nullptr;
}

std::optional<std::string_view> string_member(const JsonNode& v, std::string_view key) {
  const JsonNode* m = member(v, key);
  if (m == nullptr || m->kind() != JsonNode::Kind::String) return std::nullopt;
  return m->string();
}

std::string string_or_empty(const JsonNode& v, std::string_view key) {
  return std::string(string_member(v, key).value_or(std::string_view()));
}

// A number written as a non-negative integer within 64 bits; anything else is 0.
std::uint64_t unsigned_or_zero(const JsonNode* v) {
  return v != nullptr && v->kind() == JsonNode::Kind::UInt ? v->uint_value() : 0;
}

// A position (page, milliseconds): none when the member is absent or null, so that a given 0
// is told apart from no value.
std::optional<std::uint64_t> position(const JsonNode* v) {
  if (v == nullptr || v->kind() == JsonNode::Kind::Null) return std::nullopt;
  return unsigned_or_zero(v);
}

// The strings come from our parser and are valid UTF-8.
std::string trimmed(std::string_view s) { return std::string(trim_unicode(s)); }

bool exists(const fs::path& p, struct stat& st) { return ::stat(p.c_str(), &st) == 0; }

std::optional<std::uint64_t> mtime_seconds(const struct stat& st) {
  if (st.st_mtim.tv_sec < 0) return std::nullopt;
  return static_cast<std::uint64_t>(st.st_mtim.tv_sec);
}

std::optional<JsonDocument> read_json_file(const fs::path& p) {
  try {
    std::string bytes = read_regular_file(p);
    return parse_json_document(bytes);
  } catch (...) {
    return std::nullopt;
  }
}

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

std::vector<JsonDocument> parse_json_lines(std::string_view text) {
  std::vector<JsonDocument> out;
  std::size_t start = 0;
  while (start < text.size()) {
    std::size_t nl = text.find('\n', start);
    std::size_t end = nl == std::string_view::npos ? text.size() : nl;
    std::string_view line = text.substr(start, end - start);
    start = nl == std::string_view::npos ? text.size() : nl + 1;
    if (!line.empty() && line.back() == '\r') line.remove_suffix(1);
    if (!is_valid_utf8(line) || trim_unicode(line).empty()) continue;
    try {
      out.push_back(parse_json_document(line));
    } catch (...) {
      // A line being appended right now, or damaged: it contributes nothing.
    }
  }
  return out;
}

std::vector<ReplayedAnnotation> replay_annotations(const std::vector<JsonDocument>& events) {
  std::unordered_map<std::string, ReplayedAnnotation> alive;
  std::vector<std::string> order;
  for (const auto& doc : events) {
    const JsonNode& ev = doc.root();
    auto t = string_member(ev, "t");
    if (!t) continue;
    if (*t == "slide_annotation") {
      std::string id(string_member(ev, "annotation_id").value_or(""));
      if (id.empty()) continue;
      ReplayedAnnotation a;
      a.kind = string_or_empty(ev, "kind");
      a.document_id = string_or_empty(ev, "document_id");
      a.slide_page = position(member(ev, "slide_page"));
      a.timestamp_ms = position(member(ev, "timestamp_ms"));
      if (const JsonNode* g = member(ev, "geometry")) a.content = string_or_empty(*g, "content");
      auto it = alive.find(id);
      if (it == alive.end()) {
        order.push_back(id);
        alive.emplace(id, std::move(a));
      } else {
        it->second = std::move(a);
      }
    } else if (*t == "slide_annotation_update") {
      auto id = string_member(ev, "annotation_id");
      if (!id) continue;
      auto it = alive.find(std::string(*id));
      if (it == alive.end()) continue;
      if (const JsonNode* g = member(ev, "geometry")) {
        if (auto content = string_member(*g, "content")) it->second.content = std::string(*content);
      }
    } else if (*t == "slide_annotation_delete") {
      if (auto id = string_member(ev, "annotation_id")) alive.erase(std::string(*id));
    }
  }
  // An id listed twice (created, deleted, created again) yields its record at its first place
  // only: the record is taken out there.
  std::vector<ReplayedAnnotation> out;
  for (const auto& id : order) {
    auto it = alive.find(id);
    if (it == alive.end()) continue;
    out.push_back(std::move(it->second));
    alive.erase(it);
  }
  return out;
}

SessionChunks collect_session_chunks(const fs::path& session_folder, const std::string& course) {
  SessionChunks sc;
  sc.entry.course = course;
  struct stat st {};

  fs::path events = session_folder / "events.jsonl";
  if (exists(events, st)) {
    sc.entry.events_mtime = mtime_seconds(st);
    std::string text;
    try {
      text = read_regular_file(events);
    } catch (...) {
    }
    std::vector<JsonDocument> values = parse_json_lines(text);
    for (const auto& doc : values) {
      const JsonNode& v = doc.root();
      auto t = string_member(v, "t");
      if (!t || *t != "transcript") continue;
      std::string body = trimmed(string_or_empty(v, "text"));
      if (body.empty()) continue;
      sc.chunks.push_back({ChunkKind::transcript, std::move(body), "", std::nullopt, position(member(v, "timestamp_ms"))});
      ++sc.transcript_chunks;
    }
    for (auto& a : replay_annotations(values)) {
      ChunkKind kind;
      if (a.kind == "highlight") {
        kind = ChunkKind::highlight;
      } else if (a.kind == "text") {
        kind = ChunkKind::note;
      } else {
        continue;
      }
      std::string body = trimmed(a.content);
      if (body.empty()) continue;
      sc.chunks.push_back({kind, std::move(body), std::move(a.document_id), a.slide_page, a.timestamp_ms});
      ++sc.annotation_chunks;
    }
  }

  fs::path meta = session_folder / "session.json";
  if (exists(meta, st)) {
    std::optional<JsonDocument> record = read_json_file(meta);
    const JsonNode* docs = record ? member(record->root(), "documents") : nullptr;
    if (docs != nullptr && docs->kind() == JsonNode::Kind::Array) {
      for (const auto& d : docs->items()) {
        std::string id = string_or_empty(d, "id");
        auto pdf = string_member(d, "pdf_filename");
        if (!pdf || !store::is_plain_file_name(*pdf)) continue;
        fs::path sidecar = session_folder / (std::string(*pdf) + ".text.json");
        if (!exists(sidecar, st)) continue;
        if (auto t = mtime_seconds(st)) {
          sc.entry.docs_mtime[id] = *t;
        } else {
          sc.entry.docs_mtime.erase(id);
        }
        std::optional<JsonDocument> text = read_json_file(sidecar);
        const JsonNode* pages = text ? member(text->root(), "pages") : nullptr;
        if (pages == nullptr || pages->kind() != JsonNode::Kind::Array) continue;
        for (const auto& page : pages->items()) {
          std::string body = trimmed(string_or_empty(page, "text"));
          if (body.empty()) continue;
          sc.chunks.push_back({ChunkKind::slide, std::move(body), id, position(member(page, "index")), std::nullopt});
          ++sc.slide_chunks;
        }
      }
    }
  }
  sc.entry.chunk_count = sc.chunks.size();
  return sc;
}

IndexStatus rebuild_index(EventSink& events, const BuildHooks& hooks) {
  fs::path index = index_dir();
  fs::path root = store::data_root();
  struct stat st {};
  // Without a data root there is nothing to index, and nothing is created.
  if (!exists(root, st)) return IndexStatus{};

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
  atomic_replace(manifest_path(), write_manifest(m));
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
