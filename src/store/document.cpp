/*
 * Converts a Document to and from JSON, and checks names before they are joined onto a session
 * folder. The kind is written and read by its name in kDocumentKindNames, whose order must match
 * the enum's values.
 */
#include "store/document.hpp"

#include "common/json_record.hpp"

namespace tessaverdin::store {

std::string_view document_kind_name(DocumentKind k) { return kDocumentKindNames[static_cast<std::size_t>(k)]; }

bool is_plain_file_name(std::string_view name) noexcept {
  // For example, "slides.pdf" passes, while "a/b.pdf", ".." and "" do not.
  return !name.empty() && name != "." && name != ".." && name.find('/') == std::string_view::npos &&
         name.find('\0') == std::string_view::npos;
}

OrderedJson document_to_json(const Document& d) {
  OrderedJson o = OrderedJson::object();
  o["id"] = d.id;
  o["title"] = d.title;
  o["original_filename"] = d.original_filename;
  o["pdf_filename"] = d.pdf_filename;
  o["kind"] = std::string(document_kind_name(d.kind));
  o["viewable"] = d.viewable;
  o["error"] = d.error ? OrderedJson(*d.error) : OrderedJson(nullptr);
  return o;
}

Document document_from_node(const JsonNode& node) {
  static const RecordReader reader(
      "Document",
      {{"id"}, {"title"}, {"original_filename"}, {"pdf_filename"}, {"kind"}, {"viewable"}, {"error", false}}, 7);
  // The slots follow the key list's order, so s[0] to s[6] below map to id through error; only
  // error is marked optional, and read_optional_string receives its slot pointer as is.
  auto s = reader.read(node);
  Document d;
  d.id = read_string(*s[0]);
  d.title = read_string(*s[1]);
  d.original_filename = read_string(*s[2]);
  d.pdf_filename = read_string(*s[3]);
  d.kind = static_cast<DocumentKind>(read_variant(*s[4], "DocumentKind", kDocumentKindNames));
  d.viewable = read_bool(*s[5]);
  d.error = read_optional_string(s[6]);
  return d;
}

}  // namespace tessaverdin::store
