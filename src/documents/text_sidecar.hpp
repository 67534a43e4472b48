// Writing a PDF's text sidecar: the PDF's text is extracted page by page (poppler), cut into
// pages at form feeds, trimmed, and written atomically as `<pdf>.text.json`. Extractions run one
// at a time in the process; poppler's own diagnostics never reach standard error (the last one
// becomes the reason of a failed load).
#pragma once

#include <filesystem>
#include <string>
#include <string_view>
#include <vector>

#include "store/sidecar.hpp"

namespace tessaverdin::documents {

using store::DocumentText;
using store::PageText;
using store::read_text_sidecar;
using store::sidecar_text_path;

// The text of every page of `pdf`, in order, with a form feed between consecutive pages.
// Throws Error with the extraction's own reason.
std::string extract_pdf_text(const std::filesystem::path& pdf);

// Cuts `text` at every form feed; pieces are numbered from 1, trimmed of Unicode white space,
// and dropped when empty (the numbers of the others stay).
std::vector<PageText> split_pages(std::string_view text);

// Extracts, builds and writes the sidecar of `pdf`; returns what it wrote. Throws Error:
// "text extraction failed for {pdf}: {reason}", the JSON writer's text, or the OS text of the
// write.
DocumentText extract_text_sidecar(const std::filesystem::path& pdf, std::string_view doc_id);

// Same, never throwing: a failure becomes the one line "[documents] sidecar extraction failed:
// {}" on standard error.
void try_extract_text_sidecar(const std::filesystem::path& pdf, std::string_view doc_id) noexcept;

}  // namespace tessaverdin::documents
