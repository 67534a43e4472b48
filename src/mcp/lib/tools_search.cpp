// search_sessions: one search over transcripts, slide text, highlights, notes and markers. The
// index answers when it can (markers are never indexed, so they are taken from the server's
// marker cache and appended);
// otherwise every session's files are scanned in walk order until top_k hits are found.
#include <algorithm>
#include <array>

#include "common/error.hpp"
#include "mcp/lib/args.hpp"
#include "mcp/lib/data.hpp"
#include "mcp/lib/events.hpp"
#include "mcp/lib/index_search.hpp"
#include "mcp/lib/marker_cache.hpp"
#include "mcp/lib/matching.hpp"
#include "mcp/lib/text_sidecar.hpp"
#include "mcp/lib/tools.hpp"
#include "search/query.hpp"
#include "store/session_meta.hpp"
#include "store/sidecar.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

namespace {

constexpr std::array<std::string_view, 5> kSourceWords = {"transcript", "slide", "highlight", "note", "marker"};

struct Sources {
  bool transcript = false, slide = false, highlight = false, note = false, marker = false;
  bool events() const { return transcript || highlight || note || marker; }
};

std::vector<std::string> collect_string_items(const Json& array) {
  std::vector<std::string> out;
  for (const Json& v : array) {
    if (v.is_string()) out.push_back(v.get<std::string>());
  }
  return out;
}

Sources selected_sources(const Json& args) {
  const Json* include = member(args, "include");
  if (include == nullptr || !include->is_array()) return Sources{true, true, true, true, true};
  std::vector<std::string> words = collect_string_items(*include);
  auto has = [&](std::string_view w) { return std::find(words.begin(), words.end(), w) != words.end(); };
  return Sources{has("transcript"), has("slide"), has("highlight"), has("note"), has("marker")};
}

std::vector<std::string> select_index_sources(const Sources& s) {
  std::vector<std::string> out;
  const bool wanted[] = {s.transcript, s.slide, s.highlight, s.note};
  for (std::size_t k = 0; k < 4; ++k) {
    if (wanted[k]) out.emplace_back(kSourceWords[k]);
  }
  return out;
}

bool is_marker_match(const Json& e, const Needle& needle) {
  if (string_member(e, "t") != "marker") return false;
  std::string candidate(string_member(e, "marker").value_or(""));
  candidate += ' ';
  candidate += string_member(e, "note").value_or("");
  return needle.matches(candidate);
}

Json marker_hit(const SessionFolder& s, const Json& e) {
  Json hit = Json::object();
  hit["course"] = s.course;
  hit["marker"] = std::string(string_member(e, "marker").value_or(""));
  hit["page"] = member_or_null(e, "slide_page");
  hit["session_id"] = s.session_id;
  hit["source"] = "marker";
  hit["text"] = std::string(string_member(e, "note").value_or(""));
  hit["timestamp_ms"] = member_or_null(e, "timestamp_ms");
  return hit;
}

// Collects hits and says when the search is complete.
class Hits {
 public:
  explicit Hits(std::uint64_t top_k) : top_k_(top_k) {}
  bool full() const { return items_.size() >= top_k_; }
  void add(Json hit) {
    if (!full()) items_.push_back(std::move(hit));
  }
  std::vector<Json>& items() { return items_; }

 private:
  std::uint64_t top_k_;
  std::vector<Json> items_;
};

// A marker is matched on its label, one space and its note joined. A match inside the label or
// the note is found like any other; only a needle holding a space can span the two, and then
// every marker line must be read.
void want_marker_lines(LineFinder& finder, const Needle& needle) {
  if (needle.lower().find(' ') != std::string::npos) finder.want_word("marker");
}

// Markers come from the server's cache of each log's marker events, so an unchanged log is not
// read again on the next call.
void scan_markers(const std::optional<std::string>& course, const Needle& needle, Hits& hits) {
  fs::path root = data_root();
  if (!entry_exists(root)) return;
  MarkerCache& cache = server_marker_cache();
  cache.begin_walk();
  walk_sessions(root, course_list(root, course), [&](const SessionFolder& s) {
    for (const Json& e : cache.markers(s.dir)) {
      if (!is_marker_match(e, needle)) continue;
      hits.add(marker_hit(s, e));
      if (hits.full()) return false;
    }
    return true;
  });
  if (!course && !hits.full()) cache.drop_unvisited();
}

void scan_slides(const SessionFolder& s, const Needle& needle, Hits& hits) {
  fs::path file = s.dir / store::kSessionFileName;
  if (!entry_exists(file)) return;
  Json session;
  try {
    session = parse_json_value(read_file_bytes(file));
  } catch (const Error&) {
    return;
  }
  const Json* documents = member(session, "documents");
  if (documents == nullptr || !documents->is_array()) return;
  for (const Json& doc : *documents) {
    auto pdf = string_member(doc, "pdf_filename");
    if (!pdf || !is_plain_file_name(*pdf)) continue;
    fs::path sidecar = store::sidecar_text_path(s.dir / *pdf);
    if (!entry_exists(sidecar)) continue;
    Json value;
    try {
      std::string bytes = read_file_bytes(sidecar);
      // A sidecar whose bytes cannot hold a match is not parsed.
      if (!needle.may_occur_in(bytes)) continue;
      value = parse_json_value(bytes);
    } catch (const Error&) {
      continue;
    }
    const Json* pages = member(value, "pages");
    if (pages == nullptr || !pages->is_array()) continue;
    for (const Json& page : *pages) {
      std::string_view text = string_member(page, "text").value_or("");
      if (!needle.matches(text)) continue;
      Json hit = Json::object();
      hit["course"] = s.course;
      hit["doc_id"] = std::string(string_member(doc, "id").value_or(""));
      auto index = uint_member(page, "index");
      hit["page"] = index ? Json(*index) : Json(nullptr);
      hit["session_id"] = s.session_id;
      hit["source"] = "slide";
      hit["text"] = text;
      hits.add(std::move(hit));
      if (hits.full()) return;
    }
  }
}

// Lines of an event log that the scan parses. `events`: transcripts and markers that may match
// (see want_marker_lines). `annotations`: every annotation event, since the replay needs
// creations, updates and deletes alike; read only from a log where the needle may occur at
// all, because an annotation's text is a string of one of its lines.
struct EventFinders {
  LineFinder events;
  LineFinder annotations;
};

Json transcript_hit(const SessionFolder& s, const Json& e, std::string_view text) {
  Json hit = Json::object();
  hit["course"] = s.course;
  hit["session_id"] = s.session_id;
  hit["source"] = "transcript";
  hit["text"] = text;
  hit["timestamp_ms"] = member_or_null(e, "timestamp_ms");
  return hit;
}

Json annotation_hit(const SessionFolder& s, const Json& r, const char* source, std::string_view text) {
  Json hit = Json::object();
  hit["color"] = member_or_null(r, "color");
  hit["course"] = s.course;
  hit["doc_id"] = member_or_null(r, "document_id");
  hit["page"] = member_or_null(r, "slide_page");
  hit["session_id"] = s.session_id;
  hit["source"] = source;
  hit["text"] = text;
  hit["timestamp_ms"] = member_or_null(r, "timestamp_ms");
  return hit;
}

// One session's sources in their order: transcripts, highlights and notes (replayed), markers,
// slides; each hit is taken as it is found until the list is full.
void scan_session(const SessionFolder& s, const Sources& src, const Needle& needle, const EventFinders& finders,
                  Hits& hits) {
  if (src.events()) {
    std::vector<Json> markers;
    const bool annotations = src.highlight || src.note;
    bool needle_may_occur = true;
    bool readable = true;
    if (src.transcript || src.marker) {
      needle_may_occur = for_each_logged_event(s.dir, &finders.events, [&](Json&& e) {
        auto t = string_member(e, "t");
        if (t == "transcript" && src.transcript) {
          std::string_view text = string_member(e, "text").value_or("");
          if (!needle.matches(text)) return true;
          hits.add(transcript_hit(s, e, text));
          // Every later source of this session comes after the transcript hits, so a full
          // list can stop reading here.
          return !hits.full();
        }
        if (t == "marker" && src.marker && is_marker_match(e, needle)) markers.push_back(std::move(e));
        return true;
      });
      if (hits.full()) return;
    } else if (annotations) {
      needle_may_occur = false;
      readable = for_each_log_piece(s.dir, [&](std::string_view piece) {
        needle_may_occur = needle.may_occur_in(piece);
        return !needle_may_occur;
      });
    }
    // The log is read again for the replay only where the needle may stand in it at all.
    if (readable && annotations && needle_may_occur) {
      AnnotationRecords records;
      for_each_logged_event(s.dir, &finders.annotations, [&](Json&& e) {
        records.add(e);
        return true;
      });
      for (const Json& r : records.finish()) {
        auto kind = string_member(r, "kind");
        const char* source = nullptr;
        if (kind == "highlight" && src.highlight) source = "highlight";
        if (kind == "text" && src.note) source = "note";
        if (source == nullptr) continue;
        std::string_view text = string_member(r, "text").value_or("");
        if (text.empty() || !needle.matches(text)) continue;
        hits.add(annotation_hit(s, r, source, text));
        if (hits.full()) return;
      }
    }
    for (const Json& e : markers) {
      hits.add(marker_hit(s, e));
      if (hits.full()) return;
    }
  }
  if (src.slide) scan_slides(s, needle, hits);
}

std::vector<Json> scan_sessions(const std::optional<std::string>& course, const Sources& src, const Needle& needle,
                                std::uint64_t top_k) {
  Hits hits(top_k);
  fs::path root = data_root();
  if (!entry_exists(root)) return {};
  EventFinders finders;
  if (src.transcript || src.marker) finders.events.want_match(needle);
  if (src.marker) want_marker_lines(finders.events, needle);
  finders.annotations.want_word("slide_annotation");
  walk_sessions(root, course_list(root, course), [&](const SessionFolder& s) {
    scan_session(s, src, needle, finders, hits);
    return !hits.full();
  });
  return std::move(hits.items());
}

std::string to_pretty_array(std::vector<Json>& items) {
  Json out = Json::array();
  for (Json& h : items) out.push_back(std::move(h));
  return to_pretty(out);
}

}  // namespace

std::string search_sessions(const Json& args) {
  std::string query = require_string(args, "query");
  // Refused on both paths: a failing index search would otherwise hand it to the scan.
  search::check_query_size(query);
  std::optional<std::string> course = string_arg(args, "course");
  std::uint64_t top_k = top_k_arg(args);
  Sources src = selected_sources(args);
  Needle needle(query);
  std::vector<std::string> index_sources = select_index_sources(src);
  if (!index_sources.empty()) {
    if (auto index_hits = try_index_search(query, course, top_k, index_sources)) {
      std::vector<Json> result = std::move(*index_hits);
      if (src.marker && result.size() < top_k) {
        Hits markers(top_k);
        scan_markers(course, needle, markers);
        for (Json& m : markers.items()) result.push_back(std::move(m));
      }
      if (result.size() > top_k) result.resize(top_k);
      return to_pretty_array(result);
    }
  }
  std::vector<Json> result = scan_sessions(course, src, needle, top_k);
  return to_pretty_array(result);
}

}  // namespace tessaverdin::mcp
