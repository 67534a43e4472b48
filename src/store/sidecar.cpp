/*
 * Maps a PDF path to its text sidecar path, turns a DocumentText into ordered JSON with the keys
 * doc_id, source_filename and pages, and reads such JSON back strictly. The reader uses
 * RecordReader, so the top object needs all three fields and each page object needs index and
 * text. read_text_sidecar combines the path rule, a size-limited file read and the parser, and
 * turns any exception into none.
 */
#include "store/sidecar.hpp"

#include "common/json_record.hpp"
#include "platform/file.hpp"
#include "store/session_layout.hpp"

namespace tessaverdin::store {

std::filesystem::path sidecar_text_path(const std::filesystem::path& pdf) {
  std::filesystem::path p = pdf;
  // Appends to the whole file name rather than replacing the extension: "a.pdf" keeps ".pdf" and
  // gets kTextSidecarSuffix after it.
  p += kTextSidecarSuffix;
  return p;
}

OrderedJson document_text_to_json(const DocumentText& t) {
  OrderedJson o = OrderedJson::object();
  o["doc_id"] = t.doc_id;
  o["source_filename"] = t.source_filename;
  OrderedJson pages = OrderedJson::array();
  for (const auto& p : t.pages) {
    OrderedJson po = OrderedJson::object();
    po["index"] = p.index;
    po["text"] = p.text;
    pages.push_back(std::move(po));
  }
  o["pages"] = std::move(pages);
  return o;
}

DocumentText parse_document_text(std::string_view bytes) {
  static const RecordReader text_reader("DocumentText", {{"doc_id"}, {"source_filename"}, {"pages"}});
  static const RecordReader page_reader("PageText", {{"index"}, {"text"}});
  JsonDocument doc = parse_json_document(bytes);
  auto s = text_reader.read(doc.root());
  DocumentText t;
  t.doc_id = read_string(*s[0]);
  t.source_filename = read_string(*s[1]);
  // pages must be a JSON array. Each index goes through read_u32, so a negative or fractional
  // index makes the parse fail.
  if (s[2]->kind() != JsonNode::Kind::Array) throw_invalid_type(*s[2], "a sequence");
  for (const auto& item : s[2]->items()) {
    auto ps = page_reader.read(item);
    PageText p;
    p.index = read_u32(*ps[0]);
    p.text = read_string(*ps[1]);
    t.pages.push_back(std::move(p));
  }
  return t;
}

std::optional<DocumentText> read_text_sidecar(const std::filesystem::path& pdf) {
  try {
    // The limit 256u << 20 is 268,435,456 bytes. A missing file, a read error or a parse error all
    // end in the catch below.
    return parse_document_text(platform::read_regular_file(sidecar_text_path(pdf), 256u << 20));
  } catch (...) {
    return std::nullopt;
  }
}

}  // namespace tessaverdin::store
