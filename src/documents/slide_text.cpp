/*
 * Keeps the per-PDF text sidecars of session documents up to date in two ways.
 * persist_slide_ocr_in finds a document by id in session.json, loads its current sidecar if there
 * is one, merges a single page of OCR text with merge_page and writes the whole sidecar back
 * atomically. backfill_slide_text_in walks every course and session folder under a root. For each
 * listed document whose PDF exists but has no sidecar yet, it calls extract_text_sidecar and
 * counts the outcome in a BackfillReport, recording failures instead of stopping at the first one.
 */
#include "documents/slide_text.hpp"

#include <algorithm>
#include <cerrno>

#include <fmt/format.h>

#include "common/error.hpp"
#include "common/text.hpp"
#include "documents/text_sidecar.hpp"
#include "platform/file.hpp"
#include "store/config.hpp"
#include "store/document.hpp"
#include "store/session_layout.hpp"
#include "store/sessions.hpp"

namespace tessaverdin::documents {

namespace {

// Session records and sidecars are small; anything far larger is not one of ours.
constexpr std::size_t kRecordReadLimit = 256u << 20;

// session.json as a generic value; none when it is missing, unreadable or not JSON.
std::optional<Json> read_session_json(const std::filesystem::path& session_dir) {
  // Any exception from reading or parsing is swallowed, so backfill skips this session rather than
  // failing the whole walk.
  try {
    return parse_json(platform::read_regular_file(session_dir / store::kSessionFileName, kRecordReadLimit));
  } catch (...) {
    return std::nullopt;
  }
}

// Gives null when v is not an object or lacks the key, so callers can probe values of any shape
// without a type error.
const Json* member(const Json& v, const char* key) {
  if (!v.is_object()) return nullptr;
  auto it = v.find(key);
  return it == v.end() ? nullptr : &*it;
}

// Adds to r rather than returning anything. docs_scanned counts only entries whose pdf_filename is
// a plain file name. A PDF that is missing is counted nowhere else, an existing sidecar counts as
// existing, and each extraction failure is kept as "path: reason" while the loop goes on.
void backfill_session(const std::filesystem::path& session_dir, BackfillReport& r) {
  auto meta = read_session_json(session_dir);
  if (!meta) return;
  const Json* docs = member(*meta, "documents");
  if (docs == nullptr || !docs->is_array()) return;
  for (const Json& el : *docs) {
    const Json* id = member(el, "id");
    const Json* pdf = member(el, "pdf_filename");
    if (pdf == nullptr || !pdf->is_string()) continue;
    const std::string& pdf_name = pdf->get_ref<const std::string&>();
    // Only names the store accepts as plain file names are joined to session_dir.
    if (!store::is_plain_file_name(pdf_name)) continue;
    ++r.docs_scanned;
    std::filesystem::path pdf_path = session_dir / pdf_name;
    if (!platform::status(pdf_path).exists()) continue;
    if (platform::status(sidecar_text_path(pdf_path)).exists()) {
      ++r.sidecars_existing;
      continue;
    }
    // A missing or non-string id gives an empty document id in the sidecar; the document is still
    // processed.
    std::string doc_id = id != nullptr && id->is_string() ? id->get<std::string>() : std::string();
    try {
      extract_text_sidecar(pdf_path, doc_id);
      ++r.sidecars_created;
    } catch (...) {
      r.failures.push_back(fmt::format("{}: {}", path_to_text(pdf_path), describe_exception(std::current_exception())));
    }
  }
}

}  // namespace

// When a page with this index exists, only the first one's text is replaced and the order is left
// alone. Otherwise the page is appended and the list is stable-sorted by index, so entries that
// already share an index keep their relative order. Example: indices [1, 3] plus page 2 give [1,
// 2, 3].
void merge_page(store::DocumentText& doc, std::uint32_t page, std::string text) {
  for (auto& p : doc.pages) {
    if (p.index == page) {
      p.text = std::move(text);
      return;
    }
  }
  doc.pages.push_back({page, std::move(text)});
  std::stable_sort(doc.pages.begin(), doc.pages.end(),
                   [](const store::PageText& a, const store::PageText& b) { return a.index < b.index; });
}

void persist_slide_ocr_in(const std::filesystem::path& session_dir, std::string_view document_id, std::uint32_t page,
                          std::string_view text) {
  // Unlike backfill, an unreadable or non-JSON session.json propagates to the caller here.
  Json meta = parse_json(platform::read_regular_file(session_dir / store::kSessionFileName, kRecordReadLimit));

  const Json* found = nullptr;
  if (const Json* docs = member(meta, "documents"); docs != nullptr && docs->is_array()) {
    for (const Json& el : *docs) {
      const Json* id = member(el, "id");
      if (id != nullptr && id->is_string() && id->get_ref<const std::string&>() == document_id) {
        found = &el;
        break;
      }
    }
  }
  // An unknown id and an entry without a string pdf_filename give the same "not found" error; an
  // empty name gets its own message.
  const Json* pdf = found ? member(*found, "pdf_filename") : nullptr;
  if (pdf == nullptr || !pdf->is_string()) throw Error(fmt::format("document {} not found in session", document_id));
  const std::string& pdf_name = pdf->get_ref<const std::string&>();
  if (pdf_name.empty()) throw Error("document has no rendered PDF");
  if (!store::is_plain_file_name(pdf_name)) throw Error(fmt::format("document {} not found in session", document_id));

  std::filesystem::path pdf_path = session_dir / pdf_name;
  std::filesystem::path sidecar = sidecar_text_path(pdf_path);
  // This is what gets written when the sidecar is absent or does not parse: no earlier pages, so
  // the new sidecar holds just this page.
  store::DocumentText doc{std::string(document_id), pdf_name, {}};
  std::optional<std::string> bytes;
  try {
    bytes = platform::read_regular_file(sidecar, kRecordReadLimit);
  } catch (const Error&) {
    // Only a sidecar that is not there starts afresh; one that cannot be read keeps its pages
    // and fails the command instead.
    if (platform::status(sidecar).error != ENOENT) throw;
  }
  if (bytes) {
    try {
      doc = store::parse_document_text(*bytes);
    } catch (...) {
      // Content that does not parse is replaced by a sidecar holding just this page.
    }
  }

  // Invalid UTF-8 is replaced before trimming. Text that trims to nothing is still stored as the
  // page, unlike split_pages, which drops empty pages.
  std::string valid = lossy_utf8(text);
  merge_page(doc, page, std::string(trim_unicode(valid)));
  // The whole sidecar is rewritten with the merged page list, not just the one page.
  platform::atomic_replace(sidecar, to_pretty(store::document_text_to_json(doc)));
}

void persist_slide_ocr(const store::CurrentSession& state, std::string_view document_id, std::uint32_t page,
                       std::string_view text) {
  persist_slide_ocr_in(store::require_current_session(state), document_id, page, text);
}

OrderedJson backfill_report_to_json(const BackfillReport& r) {
  OrderedJson o = OrderedJson::object();
  o["sessions_scanned"] = r.sessions_scanned;
  o["docs_scanned"] = r.docs_scanned;
  o["sidecars_created"] = r.sidecars_created;
  o["sidecars_existing"] = r.sidecars_existing;
  o["failures"] = r.failures;
  return o;
}

// Each subdirectory of root is treated as a course and each of its subdirectories as a session.
// sessions_scanned counts every session folder, including those whose session.json cannot be read.
BackfillReport backfill_slide_text_in(const std::filesystem::path& root) {
  BackfillReport r;
  for (const auto& course : store::list_subdirs(root)) {
    std::filesystem::path course_dir = root / course;
    for (const auto& session : store::list_subdirs(course_dir)) {
      ++r.sessions_scanned;
      backfill_session(course_dir / session, r);
    }
  }
  return r;
}

BackfillReport backfill_slide_text() { return backfill_slide_text_in(store::data_root()); }

}  // namespace tessaverdin::documents
