// The per-page text sidecar of a document's PDF: `<pdf file name>.text.json` next to the PDF.
// Record types, path rule, reader and writer only; extraction from the PDF lives in the documents
// library.
#pragma once

#include <cstdint>
#include <filesystem>
#include <optional>
#include <string>
#include <vector>

#include "common/json.hpp"

namespace tessaverdin::store {

struct PageText {
  std::uint32_t index = 0;  // page number, from 1
  std::string text;         // trimmed
  bool operator==(const PageText&) const = default;
};

struct DocumentText {
  std::string doc_id;
  std::string source_filename;
  std::vector<PageText> pages;  // ascending index, pages with text only
  bool operator==(const DocumentText&) const = default;
};

std::filesystem::path sidecar_text_path(const std::filesystem::path& pdf);

OrderedJson document_text_to_json(const DocumentText& t);
// Strict reader; throws JsonError.
DocumentText parse_document_text(std::string_view bytes);
// The sidecar of `pdf`, or none when it is missing, unreadable or does not parse.
std::optional<DocumentText> read_text_sidecar(const std::filesystem::path& pdf);

}  // namespace tessaverdin::store
