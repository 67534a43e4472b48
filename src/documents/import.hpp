// Importing documents into a session: each source file is copied into the session folder, its
// kind decided from its extension, and a viewable PDF made for it (a PDF as it is, an XFA form
// flattened where Acrobat exists, a slide deck converted with LibreOffice), whose text sidecar
// is then written. Every failure is recorded in the document's own record; the import as a
// whole never fails, and it writes nothing outside the session folder. A copy or a made PDF
// never replaces an entry of the folder: a taken or reserved name gets " (2)", " (3)", ...
#pragma once

#include <chrono>
#include <cstddef>
#include <filesystem>
#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "documents/office.hpp"
#include "store/document.hpp"

namespace tessaverdin::documents {

// What the import uses from outside; the defaults are the real lookups and limits.
struct ImportOptions {
  std::function<std::optional<std::filesystem::path>()> find_soffice = documents::find_soffice;
  std::function<std::optional<std::filesystem::path>()> find_acrobat = documents::find_acrobat;
  std::chrono::steady_clock::duration soffice_time_limit = kSofficeTimeLimit;
  std::chrono::steady_clock::duration acrobat_time_limit = kAcrobatTimeLimit;
};

// One Document per source path, in order; the i-th gets the id "doc_{first_number + i}". Never
// throws.
std::vector<store::Document> add_document_to_session(const std::filesystem::path& session_dir,
                                                     const std::vector<std::string>& source_paths,
                                                     std::size_t first_number);
std::vector<store::Document> add_document_to_session(const std::filesystem::path& session_dir,
                                                     const std::vector<std::string>& source_paths,
                                                     std::size_t first_number, const ImportOptions& options);

}  // namespace tessaverdin::documents
