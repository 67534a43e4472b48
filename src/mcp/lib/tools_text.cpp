// get_slide_text, get_export_markdown and search_transcripts: a document's page text from its
// sidecar, the session's Markdown export, and transcript segments from the index or the logs.
#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "mcp/lib/args.hpp"
#include "mcp/lib/data.hpp"
#include "mcp/lib/events.hpp"
#include "mcp/lib/index_search.hpp"
#include "mcp/lib/matching.hpp"
#include "mcp/lib/text_sidecar.hpp"
#include "mcp/lib/tools.hpp"
#include "search/query.hpp"
#include "store/session_layout.hpp"
#include "store/sidecar.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

Json load_text_sidecar(const fs::path& session_dir, std::string_view pdf_filename) {
  if (pdf_filename.empty()) {
    throw Error(
        "this document has no viewable PDF (likely an import failure, see `error` field on "
        "list_session_documents)");
  }
  // A name that is not one plain component would point outside the session folder: such a PDF
  // and its sidecar count as absent.
  bool plain = is_plain_file_name(pdf_filename);
  fs::path sidecar = plain ? store::sidecar_text_path(session_dir / pdf_filename) : fs::path();
  if (!plain || !entry_exists(sidecar)) {
    if (!plain || !entry_exists(session_dir / pdf_filename)) {
      throw Error(
          fmt::format("PDF {} not found in session folder \u2014 the file was deleted or never landed during import",
                      pdf_filename));
    }
    throw Error(fmt::format(
        "no extracted text for {}. The document was imported before slide-text extraction was wired in. Open "
        "the session in Tessaverdin, click the '+' in the doc tabs to remove + re-attach the file, or use the "
        "`get_session` tool to see the raw event log instead.",
        pdf_filename));
  }
  std::string bytes = read_file_bytes(sidecar);
  try {
    return parse_json(bytes);
  } catch (const JsonError& e) {
    throw Error(
        fmt::format("sidecar at {} is corrupt: {}. Delete it and re-attach the PDF.", path_to_text(sidecar), e.text()));
  }
}

const Json* find_document_by_id(const Json& documents, std::string_view doc_id) {
  if (!documents.is_array()) return nullptr;
  for (const Json& d : documents) {
    if (string_member(d, "id") == doc_id) return &d;
  }
  return nullptr;
}

const Json* find_page_by_index(const Json& pages, std::uint64_t index) {
  if (!pages.is_array()) return nullptr;
  for (const Json& p : pages) {
    if (uint_member(p, "index") == index) return &p;
  }
  return nullptr;
}

std::string get_slide_text(const Json& args) {
  std::string course = require_string(args, "course");
  std::string session_id = require_string(args, "session_id");
  std::string doc_id = require_string(args, "doc_id");
  std::optional<std::uint64_t> page = uint_arg(args, "page");

  Json session = load_session_json(course, session_id);
  static const Json kNoDocuments = Json::array();
  const Json* documents = member(session, "documents");
  const Json* doc = find_document_by_id(documents != nullptr ? *documents : kNoDocuments, doc_id);
  if (doc == nullptr) throw Error(fmt::format("doc_id {} not found in session", doc_id));
  auto pdf_filename = string_member(*doc, "pdf_filename");
  if (!pdf_filename) throw Error("doc has no pdf_filename");

  Json sidecar = load_text_sidecar(session_folder(course, session_id), *pdf_filename);
  const Json* pages_member = member(sidecar, "pages");
  const Json& pages = (pages_member != nullptr && pages_member->is_array()) ? *pages_member : kNoDocuments;

  if (page) {
    const Json* found = find_page_by_index(pages, *page);
    if (found == nullptr) {
      throw Error(fmt::format("page {} not present (document has {} pages)", *page, pages.size()));
    }
    return std::string(string_member(*found, "text").value_or(""));
  }
  std::string out;
  for (const Json& p : pages) {
    out += fmt::format("--- Slide {} ---\n{}\n\n", uint_member(p, "index").value_or(0),
                       string_member(p, "text").value_or(""));
  }
  return out;
}

std::string get_export_markdown(const Json& args) {
  std::string course = require_string(args, "course");
  std::string session_id = require_string(args, "session_id");
  fs::path root = data_root();
  course = validate_path_component("course", course);
  session_id = validate_path_component("session_id", session_id);
  fs::path file = root / course / session_id / store::kExportMarkdownName;
  if (!entry_exists(file)) {
    throw Error(fmt::format(
        "no export.md in {}/{} \u2014 open the session in Tessaverdin and click Export \u25B8 Markdown first", course,
        session_id));
  }
  return read_file_text(file);
}

namespace {

Json project_transcript_hit(const Json& hit) {
  Json item = Json::object();
  for (const char* key : {"course", "score", "session_id", "text", "timestamp_ms"})
    item[key] = member_or_null(hit, key);
  return item;
}

std::string scan_transcripts(std::string_view query, const std::optional<std::string>& course, std::uint64_t top_k) {
  fs::path root = data_root();
  if (!entry_exists(root)) return "[]";
  std::vector<std::string> courses = course_list(root, course);
  Needle needle(query);
  LineFinder finder;
  finder.want_match(needle);
  Json items = Json::array();
  walk_sessions(root, courses, [&](const SessionFolder& s) {
    bool full = false;
    for_each_logged_event(s.dir, &finder, [&](Json&& e) {
      if (string_member(e, "t") != "transcript") return true;
      std::string_view text = string_member(e, "text").value_or("");
      if (!needle.matches(text)) return true;
      Json item = Json::object();
      item["course"] = s.course;
      item["end_ms"] = member_or_null(e, "end_ms");
      item["session_id"] = s.session_id;
      item["text"] = text;
      item["timestamp_ms"] = member_or_null(e, "timestamp_ms");
      items.push_back(std::move(item));
      full = items.size() >= top_k;
      return !full;
    });
    return !full;
  });
  return to_pretty(items);
}

}  // namespace

std::string search_transcripts(const Json& args) {
  std::string query = require_string(args, "query");
  search::check_query_size(query);
  std::optional<std::string> course = string_arg(args, "course");
  std::uint64_t top_k = top_k_arg(args);
  if (auto hits = try_index_search(query, course, top_k, {"transcript"})) {
    Json items = Json::array();
    for (const Json& h : *hits) items.push_back(project_transcript_hit(h));
    return to_pretty(items);
  }
  return scan_transcripts(query, course, top_k);
}

}  // namespace tessaverdin::mcp
