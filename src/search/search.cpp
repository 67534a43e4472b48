#include "search/search.hpp"

#include <sys/stat.h>

#include <algorithm>
#include <charconv>
#include <cmath>
#include <system_error>

#include <xapian.h>

#include "common/error.hpp"
#include "common/fs.hpp"
#include "common/text.hpp"
#include "search/build.hpp"
#include "search/engine.hpp"

namespace tessaverdin::search {

namespace fs = std::filesystem;

namespace {

// `course:Algebra`, `source:note` and the like: the value becomes the field's boolean term
// exactly as the build made it (hashed when long).
class BooleanField final : public Xapian::FieldProcessor {
 public:
  explicit BooleanField(std::string_view prefix) : prefix_(prefix) {}
  Xapian::Query operator()(const std::string& value) override { return Xapian::Query(boolean_term(prefix_, value)); }

 private:
  std::string prefix_;
};

Xapian::Query parse(const Xapian::Database& db, const std::string& text) {
  BooleanField course(IndexFields::course);
  BooleanField session(IndexFields::session_id);
  BooleanField source(IndexFields::source);
  BooleanField doc(IndexFields::doc_id);
  Xapian::QueryParser qp;
  qp.set_database(db);
  qp.set_default_op(Xapian::Query::OP_OR);
  qp.set_stemming_strategy(Xapian::QueryParser::STEM_NONE);
  qp.add_prefix("text", "");
  qp.add_boolean_prefix("course", &course);
  qp.add_boolean_prefix("session_id", &session);
  qp.add_boolean_prefix("source", &source);
  qp.add_boolean_prefix("doc_id", &doc);
  try {
    return qp.parse_query(text);
  } catch (const Xapian::Error& e) {
    throw Error("parse query: " + engine_error_text(e));
  }
}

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

OrderedJson optional_json(const std::optional<std::string>& v) { return v ? OrderedJson(*v) : OrderedJson(nullptr); }
OrderedJson optional_json(const std::optional<std::uint64_t>& v) {
  return v ? OrderedJson(*v) : OrderedJson(nullptr);
}

// The shortest decimal that reads back as `f`, held as the double of that decimal so that the
// JSON writer prints the same short digits.
OrderedJson score_json(float f) {
  if (!std::isfinite(f)) return OrderedJson(nullptr);
  char buf[32];
  auto res = std::to_chars(buf, buf + sizeof buf, f);
  double d = 0;
  std::from_chars(buf, res.ptr, d);
  return OrderedJson(d);
}

}  // namespace

std::vector<SearchHit> search_hybrid(std::string_view query, const std::optional<std::string>& course,
                                     std::optional<std::uint64_t> top_k,
                                     const std::optional<std::vector<std::string>>& include) {
  std::string valid = is_valid_utf8(query) ? std::string(query) : lossy_utf8(query);
  std::string text(trim_unicode(valid));
  if (text.empty()) return {};

  fs::path index = index_dir();
  Xapian::Database db = open_index_reader(index);
  Xapian::Query parsed = parse(db, text);

  std::uint64_t k = std::clamp<std::uint64_t>(top_k.value_or(kDefaultTopK), 1, kMaxTopK);
  bool wanted[4] = {true, true, true, true};
  if (include) {
    for (ChunkKind kind : kAllChunkKinds) {
      wanted[static_cast<int>(kind)] =
          std::find(include->begin(), include->end(), chunk_kind_name(kind)) != include->end();
    }
  }

  Xapian::MSet mset;
  try {
    Xapian::Enquire enquire(db);
    enquire.set_query(with_filters(parsed, course, wanted));
    enquire.set_weighting_scheme(Xapian::BM25Weight(1.2, 0, 1, 0.75, 0.5));
    mset = enquire.get_mset(0, static_cast<Xapian::doccount>(2 * k));
  } catch (const Xapian::Error& e) {
    throw Error("search: " + engine_error_text(e));
  }

  std::vector<SearchHit> hits;
  hits.reserve(k);
  for (auto it = mset.begin(); it != mset.end() && hits.size() < k; ++it) {
    ChunkData d;
    try {
      d = decode_chunk_data(it.get_document().get_data());
    } catch (const Xapian::Error& e) {
      throw Error(engine_error_text(e));
    }
    if (course && d.course != *course) continue;
    std::optional<ChunkKind> kind = chunk_kind_from_name(d.source);
    if (!kind || !wanted[static_cast<int>(*kind)]) continue;
    SearchHit h;
    h.source = *kind;
    h.course = std::move(d.course);
    h.session_id = std::move(d.session_id);
    if (!d.doc_id.empty()) h.doc_id = std::move(d.doc_id);
    h.page = d.page;
    h.timestamp_ms = d.timestamp_ms;
    h.text = std::move(d.text);
    h.score = static_cast<float>(it.get_weight());
    hits.push_back(std::move(h));
  }
  return hits;
}

OrderedJson search_hit_to_json(const SearchHit& h) {
  OrderedJson o = OrderedJson::object();
  o["source"] = std::string(chunk_kind_name(h.source));
  o["course"] = h.course;
  o["session_id"] = h.session_id;
  o["doc_id"] = optional_json(h.doc_id);
  o["page"] = optional_json(h.page);
  o["timestamp_ms"] = optional_json(h.timestamp_ms);
  o["text"] = h.text;
  o["score"] = score_json(h.score);
  return o;
}

OrderedJson search_hits_to_json(const std::vector<SearchHit>& hits) {
  OrderedJson a = OrderedJson::array();
  for (const auto& h : hits) a.push_back(search_hit_to_json(h));
  return a;
}

IndexStatus search_index_status() {
  fs::path manifest = manifest_path();
  struct stat st {};
  if (::stat(manifest.c_str(), &st) != 0) return IndexStatus{};
  std::string bytes = read_regular_file(manifest);
  return status_from_manifest(deserialize_manifest(bytes));
}

void delete_search_index() {
  fs::path index = index_dir();
  while_no_build_runs([&] {
    struct stat st {};
    if (::lstat(index.c_str(), &st) != 0) return;
    std::error_code ec;
    fs::remove_all(index, ec);
    if (ec) throw os_error(ec.value());
  });
}

}  // namespace tessaverdin::search
