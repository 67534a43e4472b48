// Small but valid PDFs written at test time: one page per entry, each line of text drawn in
// Helvetica, so that a real PDF text extraction reads the lines back.
#pragma once

#include <string>
#include <string_view>
#include <vector>

namespace tessaverdin::testing {

// `pages[i]` holds the lines of page i + 1 (ASCII); an empty list gives a blank page.
// `catalog_extra` is pasted into the document catalog dictionary (e.g. an AcroForm entry).
std::string make_pdf(const std::vector<std::vector<std::string>>& pages, std::string_view catalog_extra = "");

}  // namespace tessaverdin::testing
