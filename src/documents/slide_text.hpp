// The two sidecar commands: storing the front end's OCR text of one page into a document's
// sidecar, and writing the sidecars that are missing in every session of every course.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"
#include "store/current_session.hpp"
#include "store/sidecar.hpp"

namespace tessaverdin::documents {

// Merges `text` (trimmed) as page `page` into the sidecar of the document `document_id` of the
// session in `session_dir`. Throws Error with the command's failure texts.
void persist_slide_ocr_in(const std::filesystem::path& session_dir, std::string_view document_id, std::uint32_t page,
                          std::string_view text);
// The command: the same on the current session ("no active session" when there is none).
void persist_slide_ocr(const store::CurrentSession& state, std::string_view document_id, std::uint32_t page,
                       std::string_view text);

// Merge rule on its own: replaces the first page with that index, or appends and stable-sorts.
void merge_page(store::DocumentText& doc, std::uint32_t page, std::string text);

struct BackfillReport {
  std::uint64_t sessions_scanned = 0;
  std::uint64_t docs_scanned = 0;
  std::uint64_t sidecars_created = 0;
  std::uint64_t sidecars_existing = 0;
  std::vector<std::string> failures;
  bool operator==(const BackfillReport&) const = default;
};
OrderedJson backfill_report_to_json(const BackfillReport& r);

// Walks `root` (the data root): every course, every session, every document with a PDF.
BackfillReport backfill_slide_text_in(const std::filesystem::path& root);
// The command: the same on the data root ("no home directory" when it cannot be resolved).
BackfillReport backfill_slide_text();

}  // namespace tessaverdin::documents
