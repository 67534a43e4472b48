/*
 * Turns a PDF into its text sidecar. extract_pdf_text reads the file itself, hands the bytes to
 * poppler under a process-wide mutex and joins the page texts with form feeds. split_pages cuts
 * that text back into numbered, trimmed pages. extract_text_sidecar wraps both, builds a
 * DocumentText and writes it atomically next to the PDF. The poppler error hook is installed once
 * and keeps its last message in a global that is cleared and read only while the lock is held.
 */
#include "documents/text_sidecar.hpp"

#include <memory>
#include <mutex>

#include <fmt/format.h>
#include <poppler-document.h>
#include <poppler-global.h>
#include <poppler-page.h>

#include "common/log.hpp"
#include "common/text.hpp"
#include "platform/file.hpp"

namespace tessaverdin::documents {

namespace {

// poppler keeps global state (its error hook, font caches): one extraction at a time.
std::mutex g_extract_lock;
// The last diagnostic poppler reported during the current extraction (guarded by the lock).
std::string g_last_poppler_message;

// Called from inside poppler calls, which run only under g_extract_lock, so this write needs no
// lock of its own.
void capture_poppler_message(const std::string& msg, void*) { g_last_poppler_message = msg; }

void install_poppler_hook() {
  static std::once_flag once;
  std::call_once(once, [] { poppler::set_debug_error_function(capture_poppler_message, nullptr); });
}

// Poppler strings go through UTF-8 and lossy_utf8, so malformed sequences never reach the sidecar
// JSON.
std::string ustring_text(const poppler::ustring& s) {
  poppler::byte_array bytes = s.to_utf8();
  return lossy_utf8(std::string_view(bytes.data(), bytes.size()));
}

}  // namespace

std::string extract_pdf_text(const std::filesystem::path& pdf) {
  // Read by us, so a missing or unreadable file gives the OS text and a FIFO cannot block.
  std::string bytes = platform::read_regular_file(pdf);
  std::lock_guard<std::mutex> g(g_extract_lock);
  install_poppler_hook();
  // Cleared for each extraction, so a failed load never reports a message left over from an
  // earlier document.
  g_last_poppler_message.clear();
  poppler::byte_array data(bytes.begin(), bytes.end());
  // The file's bytes are released before loading, so only the byte_array copy remains while
  // poppler parses.
  bytes.clear();
  bytes.shrink_to_fit();
  std::unique_ptr<poppler::document> doc(poppler::document::load_from_data(&data));
  if (!doc) {
    std::string why = g_last_poppler_message.empty() ? "not a readable PDF document" : g_last_poppler_message;
    throw Error(why);
  }
  if (doc->is_locked()) throw Error("the PDF is password-protected");
  std::string text;
  int pages = doc->pages();
  for (int i = 0; i < pages; ++i) {
    // The separator is added even when a page cannot be created, so the numbers from split_pages
    // still match page positions in the PDF.
    if (i > 0) text += '\f';
    std::unique_ptr<poppler::page> page(doc->create_page(i));
    if (!page) continue;
    std::string page_text = ustring_text(page->text(poppler::rectf(), poppler::page::non_raw_non_physical_layout));
    // poppler ends every page with a form feed of its own; the separator above already marks it.
    if (!page_text.empty() && page_text.back() == '\f') page_text.pop_back();
    text += page_text;
  }
  return text;
}

// The number grows for every piece, empty or not: "A\f\fB" gives pages 1 and 3. Empty input gives
// no pages, and a trailing form feed adds one empty piece that is dropped.
std::vector<PageText> split_pages(std::string_view text) {
  std::vector<PageText> pages;
  std::uint32_t number = 0;
  for (;;) {
    auto ff = text.find('\f');
    std::string_view piece = text.substr(0, ff);
    ++number;
    std::string valid = lossy_utf8(piece);
    std::string_view trimmed = trim_unicode(valid);
    if (!trimmed.empty()) pages.push_back({number, std::string(trimmed)});
    if (ff == std::string_view::npos) break;
    text.remove_prefix(ff + 1);
  }
  return pages;
}

DocumentText extract_text_sidecar(const std::filesystem::path& pdf, std::string_view doc_id) {
  std::string text;
  try {
    text = extract_pdf_text(pdf);
  } catch (const Error& e) {
    throw Error::showing_cause(fmt::format("text extraction failed for {}", path_to_text(pdf)), e);
  } catch (const std::exception& e) {
    throw Error(fmt::format("text extraction failed for {}: {}", path_to_text(pdf), e.what()));
  }
  DocumentText doc;
  doc.doc_id = std::string(doc_id);
  // A path without a filename part gives an empty source name.
  doc.source_filename = pdf.has_filename() ? path_to_text(pdf.filename()) : std::string();
  doc.pages = split_pages(text);
  std::string bytes;
  try {
    bytes = to_pretty(store::document_text_to_json(doc));
  } catch (const std::exception& e) {
    throw Error(e.what());
  }
  platform::atomic_replace(sidecar_text_path(pdf), bytes);
  return doc;
}

// The logging call has its own catch, so a failure there cannot escape this noexcept function and
// end the process.
void try_extract_text_sidecar(const std::filesystem::path& pdf, std::string_view doc_id) noexcept {
  try {
    extract_text_sidecar(pdf, doc_id);
  } catch (...) {
    std::string why = describe_exception(std::current_exception());
    try {
      log_line(fmt::format("[documents] sidecar extraction failed: {}", why));
    } catch (...) {
    }
  }
}

}  // namespace tessaverdin::documents
