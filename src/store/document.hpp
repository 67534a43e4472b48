// Document: one attached document of a session, as held in session.json and returned to the
// front end. The import that produces it lives in the documents library; the record lives here
// so that every reader of session.json (the index build, the MCP server) can use it without the
// PDF and process dependencies of the import.
#pragma once

#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "common/json.hpp"

namespace tessaverdin::store {

enum class DocumentKind { pdf = 0, pptx, ppt, odp, key, unknown };
inline const std::vector<std::string_view> kDocumentKindNames = {"pdf", "pptx", "ppt", "odp", "key", "unknown"};
std::string_view document_kind_name(DocumentKind k);

struct Document {
  std::string id;
  std::string title;
  std::string original_filename;
  std::string pdf_filename;
  DocumentKind kind = DocumentKind::unknown;
  bool viewable = false;
  std::optional<std::string> error;

  bool operator==(const Document&) const = default;
};

// True when `name` (a `pdf_filename`, say) can be joined to a session folder as one plain file
// name: not empty, not "." or "..", no '/' and no NUL. Any other name is not looked up at all.
bool is_plain_file_name(std::string_view name) noexcept;

// All seven keys in declaration order; `error` as a string or null.
OrderedJson document_to_json(const Document& d);
// Strict reader (object or array form); throws JsonError.
Document document_from_node(const JsonNode& node);

}  // namespace tessaverdin::store
