// Reading a document's text sidecar and finding documents and pages in generic values, shared by
// the slide-text, document listing and session search tools.
#pragma once

#include <cstdint>
#include <filesystem>
#include <string_view>

#include "common/json.hpp"

namespace tessaverdin::mcp {

// The sidecar as a generic value, or Error with the tool's texts for a missing PDF, missing
// text, unreadable or corrupt sidecar.
Json load_text_sidecar(const std::filesystem::path& session_dir, std::string_view pdf_filename);
// First element of `documents` whose "id" is the string `doc_id`.
const Json* find_document_by_id(const Json& documents, std::string_view doc_id);
// First element of `pages` whose "index" is the non-negative integer `index`.
const Json* find_page_by_index(const Json& pages, std::uint64_t index);

}  // namespace tessaverdin::mcp
