// list_session_documents: a summary of each stored document with the page count of its text
// sidecar.
#include "common/error.hpp"
#include "mcp/lib/args.hpp"
#include "mcp/lib/data.hpp"
#include "mcp/lib/text_sidecar.hpp"
#include "mcp/lib/tools.hpp"
#include "store/sidecar.hpp"

namespace tessaverdin::mcp {

namespace fs = std::filesystem;

namespace {

// Pages in the sidecar of one document, or null for anything short of a readable sidecar with
// a "pages" array.
Json sidecar_page_count(const fs::path& session_dir, const Json& doc) {
  auto pdf = string_member(doc, "pdf_filename");
  if (!pdf || !is_plain_file_name(*pdf)) return nullptr;
  fs::path sidecar = store::sidecar_text_path(session_dir / *pdf);
  if (!entry_exists(sidecar)) return nullptr;
  try {
    Json value = parse_json_value(read_file_bytes(sidecar));
    const Json* pages = member(value, "pages");
    if (pages == nullptr || !pages->is_array()) return nullptr;
    return pages->size();
  } catch (const Error&) {
    return nullptr;
  }
}

}  // namespace

std::string list_session_documents(const Json& args) {
  std::string course = require_string(args, "course");
  std::string session_id = require_string(args, "session_id");
  Json session = load_session_json(course, session_id);
  fs::path dir = session_folder(course, session_id);
  Json out = Json::array();
  const Json* documents = member(session, "documents");
  if (documents != nullptr && documents->is_array()) {
    for (const Json& doc : *documents) {
      Json summary = Json::object();
      summary["id"] = std::string(string_member(doc, "id").value_or(""));
      summary["kind"] = std::string(string_member(doc, "kind").value_or("unknown"));
      summary["num_pages"] = sidecar_page_count(dir, doc);
      summary["title"] = std::string(string_member(doc, "title").value_or(""));
      const Json* viewable = member(doc, "viewable");
      summary["viewable"] = viewable != nullptr && viewable->is_boolean() && viewable->get<bool>();
      out.push_back(std::move(summary));
    }
  }
  return to_pretty(out);
}

}  // namespace tessaverdin::mcp
